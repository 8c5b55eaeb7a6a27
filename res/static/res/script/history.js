// The history page: the uploads remembered in this browser's cookie, each
// completed with what the back-end knows about it now.
(function () {
  "use strict";
  var wrap = document.getElementById("history-list");
  var rows = document.getElementById("history-rows");
  var empty = document.getElementById("history-empty");
  var clearRow = document.getElementById("history-clear-row");
  var clear = document.getElementById("history-clear");
  var status = document.getElementById("history-status");
  var count = document.getElementById("history-count");
  var confirmBox = document.getElementById("history-confirm");
  var confirmText = document.getElementById("history-confirm-text");
  var undoBox = document.getElementById("history-undo");
  var undoText = document.getElementById("history-undo-text");
  var undoButton = document.getElementById("history-undo-button");
  var undoList = null;  // the list as it was before the last forgetting
  var LABELS = ["File", "Type", "Size", "Uploaded", "Expires", "Views", ""];

  // Each cell carries its column's name, shown beside the value when the
  // table is laid out as a list on narrow screens.
  function cell(tr, text, cls) {
    var td = document.createElement("td");
    if (cls) td.className = cls;
    td.setAttribute("data-label", LABELS[tr.children.length]);
    if (text !== undefined) td.textContent = text;
    tr.appendChild(td);
    return td;
  }
  function button(text, label) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "button small";
    b.textContent = text;
    b.setAttribute("aria-label", label);
    return b;
  }

  function show() {
    var list = LV.history();
    rows.textContent = "";
    wrap.hidden = list.length === 0;
    empty.hidden = list.length > 0;
    clearRow.hidden = list.length === 0 || !confirmBox.hidden;
    count.hidden = list.length === 0;
    count.textContent = list.length + (list.length === 1 ? " file" : " files") + " of at most " + LV.HISTORY_MAX +
      (list.length >= LV.HISTORY_MAX ? "; the next upload takes the oldest off the list." : ".");
    if (!list.length) return Promise.resolve();
    return LV.apiUrl().then(function (api) {
      list.forEach(function (entry) {
        var label = entry.n || entry.id;
        var tr = document.createElement("tr");
        var first = cell(tr, undefined, "file");
        var link = document.createElement("a");
        link.href = "/u/" + encodeURIComponent(entry.id);
        var name = document.createElement("bdi");
        name.textContent = label;
        link.appendChild(name);
        first.appendChild(link);
        var type = cell(tr, "…"), size = cell(tr, "", "nowrap"), when = cell(tr, LV.formatUnix(entry.t), "nowrap");
        var expires = cell(tr, "", "nowrap"), views = cell(tr, "");
        var actions = cell(tr, undefined, "acts");
        var copy = button("Copy link", "Copy link to " + label);
        copy.addEventListener("click", function () {
          LV.copy(link.href).then(function (ok) { status.textContent = ok ? "Link to " + label + " copied" : "Copying failed"; });
        });
        var forget = button("Forget", "Forget " + label);
        forget.addEventListener("click", function () {
          // Focus goes to the next file's link, or the previous one's, or
          // the message that the list is empty.
          var next = tr.nextElementSibling || tr.previousElementSibling;
          var index = next ? Array.prototype.indexOf.call(rows.children, next) : -1;
          if (index > Array.prototype.indexOf.call(rows.children, tr)) index--;
          offerUndo(label + " was taken off the list.");
          LV.forget(entry.id);
          status.textContent = label + " forgotten";
          show().then(function () { focusAfter(index); });
        });
        var group = document.createElement("div");
        group.className = "row-actions";
        group.append(copy, forget);
        var key = LV.deleteKey(entry.id);
        if (key) {
          var del = button("Delete", "Delete " + label + " from the server");
          del.classList.add("danger");
          del.addEventListener("click", function () { confirmDelete(tr, group, entry, label, key, api); });
          group.appendChild(del);
        }
        actions.appendChild(group);
        rows.appendChild(tr);

        fetch(LV.fileUrl(api, entry.id) + "/info").then(function (r) {
          return r.json().then(function (info) { return { ok: r.ok, info: info }; });
        }).then(function (res) {
          if (!res.ok || !res.info || !res.info.id) throw new Error("gone");
          name.textContent = res.info.file_name || label;
          type.textContent = res.info.mime_type || "";
          size.textContent = LV.formatBytes(res.info.file_size);
          if (res.info.date_upload) when.textContent = LV.formatUnix(res.info.date_upload);
          expires.appendChild(LV.expiryElement(res.info.date_upload, res.info.days_valid));
          views.textContent = String(res.info.views);
        }).catch(function () {
          tr.classList.add("gone");
          type.textContent = "No longer available";
        });
      });
    });
  }

  // Deleting takes the file off the server for everyone: asked first, in
  // the row itself, and not undoable.
  function confirmDelete(tr, group, entry, label, key, api) {
    var ask = document.createElement("div");
    ask.className = "row-actions confirm-delete";
    ask.setAttribute("role", "group");
    var q = document.createElement("span");
    q.textContent = "Delete it for everyone? This cannot be undone.";
    q.tabIndex = -1;
    var yes = button("Delete", "Delete " + label + " for good");
    yes.classList.add("danger");
    var no = button("Keep", "Keep " + label);
    ask.append(q, yes, no);
    group.replaceWith(ask);
    q.focus();
    no.addEventListener("click", function () { ask.replaceWith(group); group.querySelector(".danger").focus(); });
    yes.addEventListener("click", function () {
      yes.disabled = no.disabled = true;
      fetch(LV.fileUrl(api, entry.id), { method: "DELETE", headers: { "X-Delete-Key": key } }).then(function (r) {
        if (!r.ok && r.status !== 404) throw new Error("status " + r.status);
        var index = Array.prototype.indexOf.call(rows.children, tr);
        LV.dropDeleteKey(entry.id);
        LV.forget(entry.id);
        status.textContent = label + " deleted";
        return show().then(function () { focusAfter(Math.min(index, rows.children.length - 1)); });
      }).catch(function (e) {
        q.textContent = "Deleting failed (" + e.message + ").";
        yes.disabled = no.disabled = false;
      });
    });
  }

  function focusAfter(index) {
    var target = index >= 0 && rows.children[index] ? rows.children[index].querySelector("a") : empty;
    if (target === empty) empty.setAttribute("tabindex", "-1");
    target.focus();
  }

  // Forgetting can be taken back until the next forgetting.
  function offerUndo(text) {
    undoList = LV.history();
    undoText.textContent = text;
    undoBox.hidden = false;
  }
  undoButton.addEventListener("click", function () {
    if (!undoList) return;
    LV.saveHistory(undoList);
    undoList = null;
    undoBox.hidden = true;
    status.textContent = "The list is back";
    show().then(function () { focusAfter(0); });
  });

  // The whole list goes only after a second, explicit choice.
  clear.addEventListener("click", function () {
    var n = LV.history().length;
    confirmText.textContent = "Forget all " + n + (n === 1 ? " file" : " files") + " on this list? The files stay on the server until they expire.";
    confirmBox.hidden = false;
    clearRow.hidden = true;
    confirmText.focus();
  });
  document.getElementById("history-confirm-no").addEventListener("click", function () {
    confirmBox.hidden = true;
    clearRow.hidden = false;
    clear.focus();
  });
  document.getElementById("history-confirm-yes").addEventListener("click", function () {
    confirmBox.hidden = true;
    offerUndo("The list was forgotten.");
    LV.forget();
    status.textContent = "List forgotten";
    show().then(function () { undoButton.focus(); });
  });
  show();
})();
