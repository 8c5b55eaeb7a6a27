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
      if (link && isTextType(mime)) {
        // The text takes the place of the name, type and icon block.
        LV.textView(preview, { url: link.href.replace(/\/download$/, ""), name: main.getAttribute("data-name"),
          mime: mime, size: main.getAttribute("data-size"), limit: TEXT_PREVIEW_BYTES });
      }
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
