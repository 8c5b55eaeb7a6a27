// Uploads for the home page (files, by choice or drag and drop) and the paste
// page (text). Each file goes in its own request so it has its own progress.
(function () {
  "use strict";
  var list = document.getElementById("upload-list");

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function errorText(xhr) {
    try {
      var body = JSON.parse(xhr.responseText);
      if (body && body.message) return body.message;
    } catch (e) { /* not JSON */ }
    if (xhr.status === 413) return "The file is larger than the server accepts.";
    if (xhr.status === 0) return "The server could not be reached.";
    return "The server answered with status " + xhr.status + ".";
  }

  function upload(blob, name) {
    var item = el("li", "upload-item");
    var title = el("span", "name", name);
    var bar = el("progress");
    bar.max = 100;
    bar.value = 0;
    var barId = "p" + Math.random().toString(36).slice(2);
    bar.id = barId;
    var label = el("label", "visually-hidden", "Upload progress of " + name);
    label.htmlFor = barId;
    var state = el("span", "state", "Waiting…");
    var cancel = el("button", "button small cancel", "Cancel");
    cancel.type = "button";
    cancel.setAttribute("aria-label", "Cancel the upload of " + name);
    // Cancelling is offered only while bytes are still on their way. Once
    // the last one has left, the back-end may have stored the file: the
    // answer is waited for, and recorded, whatever the visitor clicks.
    var xhr = null, cancelled = false, sentAll = false;
    function bytesSent() {
      if (sentAll) return;
      sentAll = true;
      cancel.remove();
      bar.removeAttribute("value");  // indeterminate while the server stores it
      state.textContent = "Sent; waiting for the server to store it…";
    }
    cancel.addEventListener("click", function () {
      if (sentAll) return;
      cancelled = true;
      if (xhr) xhr.abort();
      item.classList.add("cancelled");
      bar.remove();
      cancel.remove();
      state.textContent = "Upload cancelled.";
      state.setAttribute("tabindex", "-1");
      state.focus();
    });
    item.append(title, label, bar, state, cancel);
    list.prepend(item);

    LV.apiUrl().then(function (api) {
      return limits(api).then(function (lim) {
        var max = lim && lim.max;
        if (cancelled) return;
        if (typeof max === "number" && blob.size > max) {
          cancel.remove();
          failed(item, bar, state, "The file is " + LV.formatBytes(blob.size) + "; the server accepts at most " + LV.formatBytes(max) + ".");
          return;
        }
        send(api);
      });
    });

    function send(api) {
      var form = new FormData();
      form.append("file", blob, name);
      var chosen = uploadChoices();
      if (chosen.days) form.append("days_valid", chosen.days);
      if (chosen.description) form.append("description", chosen.description);
      xhr = new XMLHttpRequest();
      xhr.open("POST", api.replace(/\/+$/, "") + "/file");
      xhr.upload.onprogress = function (e) {
        if (!e.lengthComputable || sentAll) return;
        if (e.loaded >= e.total) { bytesSent(); return; }
        var pct = Math.floor(e.loaded * 100 / e.total);
        bar.value = pct;
        state.textContent = "Uploading: " + pct + "% of " + LV.formatBytes(e.total);
      };
      xhr.upload.onload = bytesSent;
      xhr.onload = function () {
        cancel.remove();
        var info = null;
        try { info = JSON.parse(xhr.responseText); } catch (e) { info = null; }
        if (xhr.status >= 200 && xhr.status < 300 && info && info.id) {
          done(item, bar, state, info, name);
        } else {
          failed(item, bar, state, errorText(xhr));
        }
      };
      xhr.onerror = function () { cancel.remove(); failed(item, bar, state, errorText(xhr)); };
      state.textContent = "Uploading…";
      xhr.send(form);
    }
  }

  // The back-end's limits, asked once: {max (bytes), days}, either absent
  // when it does not say; null when it cannot be asked.
  var limitPromise = null;
  function limits(api) {
    if (!limitPromise) {
      limitPromise = fetch(api.replace(/\/+$/, "") + "/limits").then(function (r) {
        return r.ok ? r.json() : null;
      }).then(function (j) {
        if (!j) return null;
        return { max: typeof j.max_file_size === "number" ? j.max_file_size : undefined,
          days: typeof j.days_valid === "number" ? j.days_valid : undefined,
          daysMax: typeof j.days_valid_max === "number" ? j.days_valid_max : undefined,
          description: typeof j.description_max_bytes === "number" ? j.description_max_bytes : undefined };
      }).catch(function () { return null; });
    }
    return limitPromise;
  }

  // Where the back-end offers them, the uploader chooses how long the file
  // is kept and may describe it.
  var options = document.querySelector("[data-upload-options]");
  var daysSelect = document.querySelector("[data-upload-days]");
  var descInput = document.querySelector("[data-upload-description]");
  var offered = { days: false, description: false };
  function uploadChoices() {
    return { days: offered.days ? daysSelect.value : "",
      description: offered.description ? descInput.value.trim() : "" };
  }
  if (options) {
    LV.apiUrl().then(limits).then(function (lim) {
      if (!lim) return;
      if (lim.daysMax >= 1) {
        var choices = [1, 7, 30, 90, 365].filter(function (d) { return d < lim.daysMax; }).concat([lim.daysMax]);
        choices.forEach(function (d) {
          var o = document.createElement("option");
          o.value = String(d);
          o.textContent = d === 1 ? "1 day" : d + " days";
          if (d === (lim.days || lim.daysMax)) o.selected = true;
          daysSelect.appendChild(o);
        });
        offered.days = true;
      } else {
        daysSelect.parentNode.hidden = true;
      }
      if (lim.description > 0) {
        descInput.maxLength = Math.min(500, lim.description);
        offered.description = true;
      } else {
        descInput.parentNode.hidden = true;
      }
      options.hidden = !offered.days && !offered.description;
    });
  }

  // The limits are stated before a file is chosen.
  var hint = document.getElementById("upload-limits");
  if (hint) {
    LV.apiUrl().then(limits).then(function (lim) {
      if (!lim || (lim.max === undefined && lim.days === undefined)) return;
      var parts = [];
      if (lim.max !== undefined) parts.push("up to " + LV.formatBytes(lim.max) + " each");
      if (lim.days !== undefined) parts.push("kept for " + lim.days + (lim.days === 1 ? " day" : " days"));
      hint.textContent = "Files " + parts.join(", ") + ". Each is uploaded on its own and gets its own link.";
    });
  }

  function done(item, bar, state, info, name) {
    item.classList.add("done");
    bar.value = 100;
    state.textContent = "Uploaded. ";
    var expires = LV.expiry(info.date_upload, info.days_valid);
    if (expires !== null) state.append("Expires ", LV.expiryElement(info.date_upload, info.days_valid), ".");
    LV.keepDeleteKey(info.id, info.delete_key);
    var dropped = LV.remember(info.id, info.file_name || name);
    if (dropped.length) {
      // The list never forgets silently.
      var note = el("p", "hint history-note");
      note.append("My uploads keeps the newest " + LV.HISTORY_MAX + " files; " +
        (dropped.length === 1 ? "the oldest, " + (dropped[0].n || dropped[0].id) + ", was" : dropped.length + " older ones were") +
        " taken off the list (the files themselves are not deleted). ");
      var more = el("a", null, "See the list");
      more.href = "/history";
      note.appendChild(more);
      item.appendChild(note);
    }
    var href = "/u/" + encodeURIComponent(info.id);
    var abs = new URL(href, location.href).href;
    var row = el("div", "link-row");
    var link = el("a", "button primary", "Open");
    link.href = href;
    var text = el("code", "break", abs);
    var copy = el("button", "button", "Copy link");
    copy.type = "button";
    copy.addEventListener("click", function () {
      LV.copy(abs).then(function (ok) { state.textContent = ok ? "Link copied." : "Copying failed; the link is shown above."; });
    });
    var qr = el("button", "button", "QR code");
    qr.type = "button";
    var qrPanel = el("div", "qr-panel inline");
    qrPanel.id = "qr-" + info.id.replace(/[^\w-]/g, "_");
    LV.qrButton(qr, qrPanel, abs);
    row.append(link, copy, qr, text);
    item.append(row, qrPanel);
  }

  function failed(item, bar, state, text) {
    item.classList.add("failed");
    bar.remove();
    state.textContent = "Upload failed: " + text;
  }

  // Home page
  var input = document.getElementById("file-input");
  var zone = document.getElementById("drop-zone");
  if (input && zone) {
    input.addEventListener("change", function () {
      Array.prototype.forEach.call(input.files, function (f) { upload(f, f.name); });
      input.value = "";
    });
    var depth = 0;
    document.addEventListener("dragenter", function (e) {
      if (!e.dataTransfer || Array.prototype.indexOf.call(e.dataTransfer.types, "Files") < 0) return;
      depth++;
      zone.classList.add("dragging");
    });
    document.addEventListener("dragleave", function () {
      depth = Math.max(0, depth - 1);
      if (!depth) zone.classList.remove("dragging");
    });
    document.addEventListener("dragover", function (e) { e.preventDefault(); });
    document.addEventListener("drop", function (e) {
      e.preventDefault();
      depth = 0;
      zone.classList.remove("dragging");
      if (!e.dataTransfer) return;
      Array.prototype.forEach.call(e.dataTransfer.files, function (f) { upload(f, f.name); });
    });
    document.getElementById("upload-form").addEventListener("submit", function (e) { e.preventDefault(); });
  }

  // Paste page
  var paste = document.getElementById("paste-form");
  if (paste) {
    var text = document.getElementById("paste-text");
    var name = document.getElementById("paste-name");
    var send = function () {
      if (!text.value) { text.focus(); return; }
      var fileName = name.value.trim() || "paste.txt";
      upload(new Blob([text.value], { type: "text/plain" }), fileName);
    };
    paste.addEventListener("submit", function (e) { e.preventDefault(); send(); });
    text.addEventListener("keydown", function (e) {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); send(); }
    });
  }
})();
