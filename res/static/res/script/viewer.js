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

  function isZip(t, name) {
    return /^application\/(zip|x-zip|x-zip-compressed)$/.test(t) || /\.zip$/i.test(name || "");
  }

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

  // A file with no preview of its own (an archive, say) gets a plain
  // Download button beside its icon, not just a link around the picture.
  function offerDownload(href) {
    var p = document.createElement("p");
    p.className = "download-row";
    var a = document.createElement("a");
    a.className = "button primary";
    a.href = href;
    var size = LV.formatBytes(main.getAttribute("data-size"));
    a.textContent = "Download" + (size ? " (" + size + ")" : "");
    p.appendChild(a);
    preview.appendChild(p);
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
      preview.querySelectorAll("iframe:not([title])").forEach(function (f) {
        f.title = "Document viewer: " + (main.getAttribute("data-name") || "the file");
      });
      preview.querySelectorAll("img:not([alt])").forEach(function (img) {
        img.alt = img.id === "displayImg" ? (main.getAttribute("data-name") || "The file") : "Preview of " + (main.getAttribute("data-name") || "the file");
      });
      var link = preview.querySelector("a[href$='/download']");
      var demo = preview.querySelector("pre.pre-container");
      if (demo) LV.textView(preview, { text: demo.textContent, name: "", mime: "text/plain" });
      else if (link && isTextType(mime)) {
        // The text takes the place of the name, type and icon block.
        LV.textView(preview, { url: link.href.replace(/\/download$/, ""), name: main.getAttribute("data-name"),
          mime: mime, size: main.getAttribute("data-size"), limit: TEXT_PREVIEW_BYTES });
      }
      else if (link) {
        offerDownload(link.href);
        if (isZip(mime, main.getAttribute("data-name"))) {
          var zipUrl = link.href.replace(/\/download$/, "");
          LV.loadScript("/res/script/ziplist.js").then(function () {
            LV.zipListing(preview, zipUrl, main.getAttribute("data-size"));
          }).catch(function () { /* the Download button stays */ });
        }
      }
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

  // On phones the toolbar lies along the bottom; what must stay clear of it
  // (the details sheet, the page's end, the QR code) reads its height.
  var toolbar = document.querySelector(".toolbar");
  function noteToolbarHeight() {
    if (!toolbar) return;
    var along = getComputedStyle(toolbar).position === "fixed";
    document.documentElement.style.setProperty("--toolbar-h", along ? toolbar.offsetHeight + "px" : "0px");
  }
  noteToolbarHeight();
  window.addEventListener("resize", noteToolbarHeight);

  if (detailsBtn) detailsBtn.addEventListener("click", toggleDetails);
  var closeBtn = document.getElementById("details-close");
  if (closeBtn) closeBtn.addEventListener("click", function () { setDetails(false); });
  if (copyBtn) copyBtn.addEventListener("click", copyLink);
  var qrBtn = document.getElementById("btn-qr");
  var qrPanel = document.getElementById("qr-panel");
  if (qrBtn && qrPanel) LV.qrButton(qrBtn, qrPanel, function () { return location.href; });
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

  // The PDF viewer runs in a frame of this site: keys for paging and zoom
  // go to it while focus is on this page, and it sends back the page's own
  // keys pressed while focus is inside it.
  var FRAME_KEYS = { n: 1, p: 1, "+": 1, "=": 1, "-": 1, "0": 1 };
  function docFrame() {
    var f = preview && preview.querySelector("iframe");
    return f && f.contentWindow ? f : null;
  }
  window.addEventListener("message", function (e) {
    if (e.origin !== location.origin || !e.data || typeof e.data.lvKey !== "string") return;
    var f = docFrame();
    if (!f || e.source !== f.contentWindow) return;
    pageKey(e.data.lvKey);
  });

  function pageKey(key) {
    switch (key) {
      case "i": case "I": toggleDetails(); break;
      case "Escape":
        if (details && !details.hidden) setDetails(false);
        else if (qrPanel && !qrPanel.hidden) { qrBtn.click(); qrBtn.focus(); }
        else return false;
        break;
      case "h": location.href = "/"; break;
      case "s": if (download && download.getAttribute("aria-disabled") !== "true") download.click(); else return false; break;
      case "c": copyLink(); break;
      case "q": case "Q": if (qrBtn) qrBtn.click(); break;
      default:
        var f = FRAME_KEYS[key] && docFrame();
        if (!f) return false;
        f.contentWindow.postMessage({ lvKey: key }, location.origin);
    }
    return true;
  }

  document.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    var t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    if (pageKey(e.key) !== false) e.preventDefault();
  });
})();
