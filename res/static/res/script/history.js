// The history page: the uploads remembered in this browser's cookie, each
// completed with what the back-end knows about it now.
(function () {
  "use strict";
  var rows = document.getElementById("history-rows");
  var empty = document.getElementById("history-empty");
  var clear = document.getElementById("history-clear");

  function cell(tr, text, cls) {
    var td = document.createElement("td");
    if (cls) td.className = cls;
    td.textContent = text;
    tr.appendChild(td);
    return td;
  }

  function show() {
    var list = LV.history();
    rows.textContent = "";
    empty.hidden = list.length > 0;
    clear.hidden = list.length === 0;
    if (!list.length) return;
    LV.apiUrl().then(function (api) {
      list.forEach(function (entry) {
        var tr = document.createElement("tr");
        var first = document.createElement("td");
        var link = document.createElement("a");
        link.href = "/u/" + encodeURIComponent(entry.id);
        var name = document.createElement("bdi");
        name.textContent = entry.n || entry.id;
        link.appendChild(name);
        first.appendChild(link);
        tr.appendChild(first);
        var type = cell(tr, "…"), size = cell(tr, ""), when = cell(tr, LV.formatUnix(entry.t)), views = cell(tr, "");
        var actions = document.createElement("td");
        var forget = document.createElement("button");
        forget.type = "button";
        forget.className = "button";
        forget.textContent = "Forget";
        forget.setAttribute("aria-label", "Forget " + (entry.n || entry.id));
        forget.addEventListener("click", function () { LV.forget(entry.id); show(); });
        actions.appendChild(forget);
        tr.appendChild(actions);
        rows.appendChild(tr);

        fetch(LV.fileUrl(api, entry.id) + "/info").then(function (r) {
          return r.json().then(function (info) { return { ok: r.ok, info: info }; });
        }).then(function (res) {
          if (!res.ok || !res.info || !res.info.id) throw new Error("gone");
          name.textContent = res.info.file_name || entry.n || entry.id;
          type.textContent = res.info.mime_type || "";
          size.textContent = LV.formatBytes(res.info.file_size);
          if (res.info.date_upload) when.textContent = LV.formatUnix(res.info.date_upload);
          views.textContent = String(res.info.views);
        }).catch(function () {
          tr.classList.add("gone");
          type.textContent = "No longer available";
        });
      });
    });
  }

  clear.addEventListener("click", function () { LV.forget(); show(); });
  show();
})();
