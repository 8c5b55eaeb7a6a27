// The file viewer page: loads the preview fragment, fills the toolbar's
// download and copy-link buttons, and handles the details panel and keys.
(function () {
  "use strict";
  var TEXT_PREVIEW_BYTES = 64 * 1024;
  var main = document.getElementById("content");
  var id = main && main.getAttribute("data-id");
  var mime = (main && main.getAttribute("data-mime")) || "";
  var details = document.getElementById("details");
  var detailsBtn = document.getElementById("btn-details");
  var download = document.getElementById("btn-download");
  var copyBtn = document.getElementById("btn-copy");
  var copyStatus = document.getElementById("copy-status");
  var preview = document.getElementById("preview");
  var lastFocus = null;

  function isTextType(t) {
    return /^text\//.test(t) && t !== "text/demo" ||
      /^application\/(json|xml|javascript|x-sh|x-shellscript|x-yaml|yaml|toml|x-toml|sql|x-httpd-php)$/.test(t) ||
      /\+(xml|json)$/.test(t);
  }

  // Scripts put in with innerHTML do not run; put fresh copies in their place.
  function runScripts(root) {
    root.querySelectorAll("script").forEach(function (old) {
      var s = document.createElement("script");
      Array.prototype.forEach.call(old.attributes, function (a) { s.setAttribute(a.name, a.value); });
      s.text = old.text;
      old.replaceWith(s);
    });
  }

  function textPreview(fileUrl) {
    var box = document.createElement("div");
    box.className = "text-container";
    var note = document.createElement("p");
    note.className = "loading";
    note.textContent = "Loading the text…";
    box.appendChild(note);
    preview.appendChild(box);
    fetch(fileUrl, { headers: { Range: "bytes=0-" + (TEXT_PREVIEW_BYTES - 1) } }).then(function (r) {
      if (r.status !== 200 && r.status !== 206) throw new Error("status " + r.status);
      var total = null;
      var range = r.headers.get("Content-Range");
      var m = range && /\/(\d+)$/.exec(range);
      if (m) total = Number(m[1]);
      else if (r.status === 200 && r.headers.get("Content-Length")) total = Number(r.headers.get("Content-Length"));
      return r.arrayBuffer().then(function (buf) { return { buf: buf, total: total }; });
    }).then(function (res) {
      var bytes = new Uint8Array(res.buf).subarray(0, TEXT_PREVIEW_BYTES);
      // stream: true holds back a character cut in half at the limit.
      var text = new TextDecoder("utf-8").decode(bytes, { stream: true });
      var pre = document.createElement("pre");
      pre.className = "text-preview";
      pre.setAttribute("tabindex", "0");
      pre.setAttribute("aria-label", "Start of the file's text");
      pre.textContent = text;
      box.textContent = "";
      var total = res.total !== null ? res.total : Number(main.getAttribute("data-size"));
      if (total > bytes.length || res.buf.byteLength > TEXT_PREVIEW_BYTES) {
        var more = document.createElement("p");
        more.className = "text-notice";
        more.setAttribute("role", "note");
        more.textContent = "This shows the first " + LV.formatBytes(bytes.length) + " of " +
          LV.formatBytes(total) + ". Download the file to read all of it.";
        box.appendChild(more);
      }
      box.appendChild(pre);
    }).catch(function (err) {
      note.className = "error-text";
      note.textContent = "The text could not be loaded (" + err.message + ").";
    });
  }

  function loadPreview() {
    fetch("/u/" + encodeURIComponent(id) + "/preview", { credentials: "same-origin" }).then(function (r) {
      return r.text();
    }).then(function (html) {
      preview.innerHTML = html;
      runScripts(preview);
      preview.querySelectorAll("img:not([alt])").forEach(function (img) {
        img.alt = img.id === "displayImg" ? (main.getAttribute("data-name") || "The file") : "Preview of " + (main.getAttribute("data-name") || "the file");
      });
      var link = preview.querySelector("a[href$='/download']");
      if (link && isTextType(mime)) textPreview(link.href.replace(/\/download$/, ""));
      LV.prettify(preview);
    }).catch(function () {
      preview.innerHTML = "";
      var p = document.createElement("p");
      p.className = "error-text";
      p.textContent = "The preview could not be loaded.";
      preview.appendChild(p);
    }).then(function () {
      preview.setAttribute("aria-busy", "false");
    });
  }

  function setDetails(open) {
    if (!details) return;
    if (open) {
      lastFocus = document.activeElement;
      details.hidden = false;
      detailsBtn.setAttribute("aria-expanded", "true");
      var title = document.getElementById("details-title");
      title.setAttribute("tabindex", "-1");
      title.focus();
    } else {
      details.hidden = true;
      detailsBtn.setAttribute("aria-expanded", "false");
      if (lastFocus && lastFocus.focus) lastFocus.focus();
    }
  }
  function toggleDetails() { setDetails(details && details.hidden); }

  function copyLink() {
    LV.copy(location.href).then(function (ok) {
      copyStatus.textContent = ok ? "Link copied" : "Copying failed";
      copyBtn.querySelector("span").textContent = ok ? "Copied" : "Copy failed";
      setTimeout(function () { copyBtn.querySelector("span").textContent = "Copy link"; }, 2000);
    });
  }

  if (detailsBtn) detailsBtn.addEventListener("click", toggleDetails);
  var closeBtn = document.getElementById("details-close");
  if (closeBtn) closeBtn.addEventListener("click", function () { setDetails(false); });
  if (copyBtn) copyBtn.addEventListener("click", copyLink);
  if (download) download.addEventListener("click", function (e) {
    if (download.getAttribute("aria-disabled") === "true") e.preventDefault();
  });

  if (id && id !== "demo") {
    LV.apiUrl().then(function (api) {
      download.href = LV.fileUrl(api, id) + "/download";
      download.removeAttribute("aria-disabled");
    });
  } else if (download) {
    download.title = id === "demo" ? "The demonstration has no file to download" : "No file to download";
  }
  if (id) loadPreview();
  else if (detailsBtn) { detailsBtn.setAttribute("aria-disabled", "true"); detailsBtn.disabled = true; }

  document.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    var t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    switch (e.key) {
      case "i": case "I": toggleDetails(); break;
      case "Escape": if (details && !details.hidden) setDetails(false); else return; break;
      case "h": location.href = "/"; break;
      case "s": if (download && download.getAttribute("aria-disabled") !== "true") download.click(); else return; break;
      case "c": copyLink(); break;
      default: return;
    }
    e.preventDefault();
  });
})();
