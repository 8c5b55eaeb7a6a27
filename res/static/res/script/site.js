// Helpers shared by the site's pages: the back-end's address, the upload
// history cookie, and number and date formatting.
(function () {
  "use strict";
  var LV = window.LV = window.LV || {};
  var HISTORY_COOKIE = "lv_uploads";
  var HISTORY_MAX = 50;
  // Browsers keep a cookie's name and value only up to 4096 bytes together
  // and drop a longer one whole, so the list is kept within this, measured
  // as it is written (a CJK name takes nine bytes a character).
  var COOKIE_BUDGET = 3900;
  var NAME_MAX = 60;
  LV.HISTORY_MAX = HISTORY_MAX;

  function fallbackApiUrl() {
    return location.protocol + "//" + location.hostname + ":8080/api";
  }
  function usable(url) { return /^https?:\/\//i.test(url || ""); }

  // The back-end's base address. Only the history page is given it by the
  // server, so other pages read it from there once per session.
  LV.apiUrl = function () {
    var el = document.querySelector("[data-api-url]");
    if (el && usable(el.getAttribute("data-api-url"))) {
      var own = el.getAttribute("data-api-url");
      try { sessionStorage.setItem("lv_api_url", own); } catch (e) { /* storage off */ }
      return Promise.resolve(own);
    }
    try {
      var kept = sessionStorage.getItem("lv_api_url");
      if (usable(kept)) return Promise.resolve(kept);
    } catch (e) { /* storage off */ }
    return fetch("/history", { credentials: "same-origin" }).then(function (r) { return r.text(); }).then(function (html) {
      var doc = new DOMParser().parseFromString(html, "text/html");
      var found = doc.querySelector("[data-api-url]");
      var url = found && found.getAttribute("data-api-url");
      if (!usable(url)) url = fallbackApiUrl();
      try { sessionStorage.setItem("lv_api_url", url); } catch (e) { /* storage off */ }
      return url;
    }).catch(function () { return fallbackApiUrl(); });
  };

  LV.fileUrl = function (api, id) { return api.replace(/\/+$/, "") + "/file/" + encodeURIComponent(id); };

  function readCookie(name) {
    var parts = document.cookie ? document.cookie.split("; ") : [];
    for (var i = 0; i < parts.length; i++) {
      var eq = parts[i].indexOf("=");
      if (parts[i].slice(0, eq) === name) return parts[i].slice(eq + 1);
    }
    return null;
  }

  // The visitor's uploads, newest first: [{id, n (name), t (seconds)}].
  LV.history = function () {
    var raw = readCookie(HISTORY_COOKIE);
    if (!raw) return [];
    try {
      var list = JSON.parse(decodeURIComponent(raw));
      return Array.isArray(list) ? list.filter(function (e) { return e && typeof e.id === "string"; }) : [];
    } catch (e) {
      return [];
    }
  };
  function encodeHistory(list) { return encodeURIComponent(JSON.stringify(list)); }
  // Writes the list, newest first, and returns the entries it had to leave
  // out. Past the budget the oldest entries give up their names first (the
  // history page asks the back-end for them anyway), then the oldest go.
  function saveHistory(list) {
    list = list.map(function (e) { return e.n ? { id: e.id, n: e.n, t: e.t } : { id: e.id, t: e.t }; });
    var dropped = list.slice(HISTORY_MAX);
    list = list.slice(0, HISTORY_MAX);
    var value = encodeHistory(list);
    for (var i = list.length - 1; i > 0 && HISTORY_COOKIE.length + 1 + value.length > COOKIE_BUDGET; i--) {
      if (list[i].n) { delete list[i].n; value = encodeHistory(list); }
    }
    while (list.length > 1 && HISTORY_COOKIE.length + 1 + value.length > COOKIE_BUDGET) {
      dropped.unshift(list.pop());
      value = encodeHistory(list);
    }
    document.cookie = HISTORY_COOKIE + "=" + value + "; path=/; max-age=31536000; SameSite=Lax";
    return dropped;
  }
  LV.saveHistory = saveHistory;
  // Puts an upload first in the list; returns the entries that no longer fit.
  LV.remember = function (id, name) {
    var list = LV.history().filter(function (e) { return e.id !== id; });
    list.unshift({ id: id, n: String(name || "").slice(0, NAME_MAX), t: Math.floor(Date.now() / 1000) });
    return saveHistory(list);
  };
  // Delete keys, which the back-end tells only in an upload's answer, stay in
  // this browser's local storage (by identifier), out of the cookie.
  var KEYS = "lv_delete_keys";
  function readKeys() {
    try { var k = JSON.parse(localStorage.getItem(KEYS) || "{}"); return k && typeof k === "object" ? k : {}; } catch (e) { return {}; }
  }
  function writeKeys(k) { try { localStorage.setItem(KEYS, JSON.stringify(k)); } catch (e) { /* storage off */ } }
  LV.keepDeleteKey = function (id, key) {
    if (typeof key !== "string" || !key) return;
    var k = readKeys();
    k[id] = key;
    writeKeys(k);
  };
  LV.deleteKey = function (id) { return readKeys()[id] || null; };
  LV.dropDeleteKey = function (id) { var k = readKeys(); delete k[id]; writeKeys(k); };

  LV.forget = function (id) {
    if (id === undefined) { document.cookie = HISTORY_COOKIE + "=; path=/; max-age=0; SameSite=Lax"; return; }
    saveHistory(LV.history().filter(function (e) { return e.id !== id; }));
  };

  LV.formatBytes = function (n) {
    n = Number(n);
    if (!isFinite(n) || n < 0) return "";
    if (n < 1024) return n + (n === 1 ? " byte" : " bytes");
    var units = ["KiB", "MiB", "GiB", "TiB"];
    var u = -1;
    do { n /= 1024; u++; } while (n >= 1024 && u < units.length - 1);
    return n.toFixed(n < 10 ? 1 : 0) + " " + units[u];
  };
  LV.formatUnix = function (s) {
    s = Number(s);
    if (!isFinite(s) || s <= 0) return "";
    return new Date(s * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  };

  // When a file expires: its upload time plus its days of validity, in
  // seconds since 1970; null when either is unknown.
  LV.expiry = function (upload, days) {
    upload = Number(upload);
    days = Number(days);
    if (!isFinite(upload) || upload <= 0 || !isFinite(days) || days <= 0) return null;
    return upload + days * 86400;
  };
  // The expiry as a time element: the date, and how far away it is.
  LV.expiryElement = function (upload, days) {
    var at = LV.expiry(upload, days);
    var t = document.createElement("time");
    if (at === null) { t.textContent = "not known"; return t; }
    var d = new Date(at * 1000);
    t.setAttribute("datetime", d.toISOString());
    var left = Math.ceil((at * 1000 - Date.now()) / 86400000);
    t.textContent = d.toLocaleDateString(undefined, { dateStyle: "medium" }) +
      (left < 0 ? " (expired)" : left === 0 ? " (today)" : left === 1 ? " (tomorrow)" : " (in " + left + " days)");
    t.title = d.toLocaleString(undefined, { dateStyle: "full", timeStyle: "short" });
    return t;
  };

  // Loads a script of this site once; resolves when it has run.
  var loaded = {};
  LV.loadScript = function (src) {
    if (!loaded[src]) {
      loaded[src] = new Promise(function (resolve, reject) {
        var s = document.createElement("script");
        s.src = src;
        s.onload = function () { resolve(); };
        s.onerror = function () { delete loaded[src]; reject(new Error("could not load " + src)); };
        document.head.appendChild(s);
      });
    }
    return loaded[src];
  };

  // A QR code of an address, as an SVG element, made here in the browser.
  LV.qrCode = function (text) {
    return LV.loadScript("/res/lib/node_modules/qrcode-generator/dist/qrcode.js").then(function () {
      var qr = window.qrcode(0, "M");
      qr.addData(text, "Byte");
      qr.make();
      var box = document.createElement("div");
      box.className = "qr";
      // The library writes rectangles only; the text goes in as escaped SVG text.
      box.innerHTML = qr.createSvgTag({ cellSize: 4, margin: 4, scalable: true,
        title: { text: "QR code of " + text, id: "qr-title-" + Math.random().toString(36).slice(2) } });
      return box;
    });
  };

  // A "QR code" button that shows or hides the code of an address in panel.
  LV.qrButton = function (button, panel, address) {
    button.setAttribute("aria-expanded", "false");
    button.setAttribute("aria-controls", panel.id);
    panel.hidden = true;
    button.addEventListener("click", function () {
      var open = panel.hidden;
      button.setAttribute("aria-expanded", String(open));
      if (!open) { panel.hidden = true; return; }
      var url = typeof address === "function" ? address() : address;
      LV.qrCode(url).then(function (qr) {
        panel.textContent = "";
        panel.appendChild(qr);
        var cap = document.createElement("p");
        cap.className = "qr-caption break";
        cap.textContent = url;
        panel.appendChild(cap);
        panel.hidden = false;
      }, function () {
        panel.textContent = "The QR code could not be made.";
        panel.hidden = false;
      });
    });
  };

  // Copies text; resolves true when it worked.
  LV.copy = function (text) {
    if (navigator.clipboard && window.isSecureContext) {
      return navigator.clipboard.writeText(text).then(function () { return true; }, function () { return legacyCopy(text); });
    }
    return Promise.resolve(legacyCopy(text));
  };
  function legacyCopy(text) {
    var ta = document.createElement("textarea");
    ta.value = text;
    ta.setAttribute("readonly", "");
    ta.style.position = "fixed";
    ta.style.opacity = "0";
    document.body.appendChild(ta);
    ta.select();
    var ok = false;
    try { ok = document.execCommand("copy"); } catch (e) { ok = false; }
    ta.remove();
    return ok;
  }

  // Turns raw numbers rendered by the server into readable text.
  LV.prettify = function (root) {
    (root || document).querySelectorAll(".js-bytes").forEach(function (el) {
      var v = el.getAttribute("value");
      if (v !== null && v !== "" && !isNaN(Number(v))) el.textContent = LV.formatBytes(v) + (Number(v) >= 1024 ? " (" + Number(v).toLocaleString() + " bytes)" : "");
    });
    (root || document).querySelectorAll(".js-unix").forEach(function (el) {
      var v = Number(el.getAttribute("data-unix"));
      if (isNaN(v)) return;
      if (v <= 0) { el.textContent = "never"; return; }
      el.textContent = LV.formatUnix(v);
      el.setAttribute("datetime", new Date(v * 1000).toISOString());
    });
    (root || document).querySelectorAll(".js-expiry").forEach(function (el) {
      el.replaceWith(LV.expiryElement(el.getAttribute("data-upload"), el.getAttribute("data-days")));
    });
  };
  document.addEventListener("DOMContentLoaded", function () { LV.prettify(document); });
})();
