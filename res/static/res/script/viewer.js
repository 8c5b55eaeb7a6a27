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

  // Scripts put in with innerHTML do not run. The viewer scripts that a
  // preview fragment names are put back as fresh elements, so that they do;
  // every other script is dropped unrun.
  var FRAGMENT_SCRIPT = /^\/res\/viewer-scripts\/[a-z]+\.js$/;
  function runFragmentScripts(root) {
    root.querySelectorAll("script").forEach(function (old) {
      var src = old.getAttribute("src");
      var url = null;
      try { url = src ? new URL(src, location.href) : null; } catch (e) { url = null; }
      if (!url || url.origin !== location.origin || url.search || !FRAGMENT_SCRIPT.test(url.pathname)) {
        old.remove();
        return;
      }
      var s = document.createElement("script");
      s.src = url.pathname;
      old.replaceWith(s);
    });
  }

  // The preview's answer is a fragment; a whole document (the error page,
  // or a page that a mistaken address led to) is never put into this one.
  function isDocument(html) { return /^\s*(<!doctype|<html[\s>])/i.test(html); }

  // "." and ".." cannot be the segment of an address: the browser takes them,
  // escaped or not, as path steps. The server answers them as unknown.
  function isDotSegment(s) { return s === "." || s === ".."; }

  function previewMessage(text, cls) {
    preview.innerHTML = "";
    var p = document.createElement("p");
    p.className = cls;
    p.textContent = text;
    preview.appendChild(p);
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
    if (isDotSegment(id)) {
      previewMessage("There is no preview of this file.", "panel");
      preview.setAttribute("aria-busy", "false");
      return;
    }
    var path = "/u/" + encodeURIComponent(id).replace(/\./g, "%2E") + "/preview";
    fetch(path, { credentials: "same-origin" }).then(function (r) {
      return r.text();
    }).then(function (html) {
      if (isDocument(html)) {
        previewMessage("There is no preview of this file.", "panel");
        return;
      }
      preview.innerHTML = html;
      runFragmentScripts(preview);
      preview.querySelectorAll("img:not([alt])").forEach(function (img) {
        img.alt = img.id === "displayImg" ? (main.getAttribute("data-name") || "The file") : "Preview of " + (main.getAttribute("data-name") || "the file");
      });
      var link = preview.querySelector("a[href$='/download']");
      if (link && isTextType(mime)) textPreview(link.href.replace(/\/download$/, ""));
      LV.prettify(preview);
    }).catch(function () {
      previewMessage("The preview could not be loaded.", "error-text");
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

  if (id && id !== "demo" && !isDotSegment(id)) {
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
