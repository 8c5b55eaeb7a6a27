// The contents of a ZIP archive on its viewer page, read without
// downloading it: the end of the file by one range request, then the
// central directory (names, sizes, dates) by another. Nothing of the
// entries' data is fetched.
(function () {
  "use strict";
  var LV = window.LV = window.LV || {};
  var TAIL = 65536 + 22 + 20 + 56;   // the longest comment, the end record, the ZIP64 locator and end record
  var MAX_DIRECTORY = 8 << 20;        // a larger directory is not read
  var MAX_SHOWN = 2000;               // entries listed; the count says how many more there are

  function range(url, first, last) {
    return fetch(url, { headers: { Range: "bytes=" + first + "-" + last } }).then(function (r) {
      if (r.status !== 206) throw new Error(r.status === 200 ? "the server does not send parts of files" : "status " + r.status);
      return r.arrayBuffer();
    }).then(function (b) { return new DataView(b); });
  }

  function u64(v, at) { return v.getUint32(at, true) + v.getUint32(at + 4, true) * 4294967296; }

  // Finds the end of central directory record in the tail, and the ZIP64
  // one when the sizes overflow. Gives {offset, size, count} of the directory.
  function directoryOf(tail, tailStart, url) {
    for (var i = tail.byteLength - 22; i >= 0; i--) {
      if (tail.getUint32(i, true) !== 0x06054b50) continue;
      var d = { count: tail.getUint16(i + 10, true), size: tail.getUint32(i + 12, true), offset: tail.getUint32(i + 16, true) };
      if (d.count !== 0xffff && d.size !== 0xffffffff && d.offset !== 0xffffffff) return Promise.resolve(d);
      var loc = i - 20;
      if (loc < 0 || tail.getUint32(loc, true) !== 0x07064b50) throw new Error("a damaged ZIP64 archive");
      var at = u64(tail, loc + 8);
      var rec = at - tailStart >= 0 && at - tailStart + 56 <= tail.byteLength ?
        Promise.resolve({ v: tail, at: at - tailStart }) :
        range(url, at, at + 55).then(function (v) { return { v: v, at: 0 }; });
      return rec.then(function (r) {
        if (r.v.getUint32(r.at, true) !== 0x06064b50) throw new Error("a damaged ZIP64 archive");
        return { count: u64(r.v, r.at + 32), size: u64(r.v, r.at + 40), offset: u64(r.v, r.at + 48) };
      });
    }
    throw new Error("not a ZIP archive (no end record)");
  }

  var utf8 = new TextDecoder("utf-8", { fatal: true });
  var legacy = new TextDecoder("windows-1252");
  function name(bytes, isUtf8) {
    if (isUtf8) return new TextDecoder("utf-8").decode(bytes);
    try { return utf8.decode(bytes); } catch (e) { return legacy.decode(bytes); }
  }

  // MS-DOS date and time fields to a Date in local time; null when unset.
  function dosDate(date, time) {
    if (!date) return null;
    return new Date(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  }

  function entries(v, count) {
    var out = [], at = 0;
    while (at + 46 <= v.byteLength && out.length < count) {
      if (v.getUint32(at, true) !== 0x02014b50) throw new Error("a damaged central directory");
      var flags = v.getUint16(at + 8, true);
      var packed = v.getUint32(at + 20, true), size = v.getUint32(at + 24, true);
      var nameLen = v.getUint16(at + 28, true), extraLen = v.getUint16(at + 30, true), commentLen = v.getUint16(at + 32, true);
      if (at + 46 + nameLen + extraLen + commentLen > v.byteLength) throw new Error("a damaged central directory");
      var bytes = new Uint8Array(v.buffer, v.byteOffset + at + 46, nameLen);
      // Sizes too large for their fields are in the ZIP64 extra field.
      for (var x = at + 46 + nameLen, end = x + extraLen; x + 4 <= end;) {
        var id = v.getUint16(x, true), len = v.getUint16(x + 2, true), p = x + 4;
        if (id === 1) {
          if (size === 0xffffffff && p + 8 <= x + 4 + len) { size = u64(v, p); p += 8; }
          if (packed === 0xffffffff && p + 8 <= x + 4 + len) { packed = u64(v, p); }
        }
        x += 4 + len;
      }
      out.push({ name: name(bytes, (flags & 0x800) !== 0), size: size, packed: packed,
        date: dosDate(v.getUint16(at + 14, true), v.getUint16(at + 12, true)) });
      at += 46 + nameLen + extraLen + commentLen;
    }
    return out;
  }

  LV.readZipListing = function (url, fileSize) {
    fileSize = Number(fileSize);
    if (!(fileSize >= 22)) return Promise.reject(new Error("too small for a ZIP archive"));
    var tailStart = Math.max(0, fileSize - TAIL);
    return range(url, tailStart, fileSize - 1).then(function (tail) {
      return directoryOf(tail, tailStart, url).then(function (d) {
        if (d.size > MAX_DIRECTORY) throw new Error("its list of contents is too long to show (" + LV.formatBytes(d.size) + ")");
        if (d.size === 0) return { total: 0, entries: [] };
        if (d.offset + d.size > fileSize) throw new Error("a damaged archive (the directory lies past its end)");
        var dir = d.offset >= tailStart ? Promise.resolve(new DataView(tail.buffer, d.offset - tailStart, d.size)) :
          range(url, d.offset, d.offset + d.size - 1);
        return dir.then(function (v) { return { total: d.count, entries: entries(v, Math.min(d.count, MAX_SHOWN)) }; });
      });
    });
  };

  // Shows the listing in `box`: a table of names, sizes and dates.
  LV.zipListing = function (box, url, fileSize) {
    var section = document.createElement("section");
    section.className = "zip-listing";
    section.setAttribute("aria-labelledby", "zip-title");
    var h = document.createElement("h2");
    h.id = "zip-title";
    h.textContent = "Contents";
    var note = document.createElement("p");
    note.className = "loading";
    note.textContent = "Reading the list of contents…";
    section.append(h, note);
    box.appendChild(section);
    return LV.readZipListing(url, fileSize).then(function (res) {
      var files = res.entries.filter(function (e) { return !/\/$/.test(e.name); });
      var sum = files.reduce(function (n, e) { return n + e.size; }, 0);
      note.className = "hint";
      note.textContent = files.length + (files.length === 1 ? " file" : " files") + ", " + LV.formatBytes(sum) + " unpacked" +
        (res.total > res.entries.length ? "; the first " + res.entries.length + " of " + res.total + " entries are listed." : ".");
      if (!res.entries.length) return;
      var wrap = document.createElement("div");
      wrap.className = "table-wrap";
      wrap.tabIndex = 0;
      wrap.setAttribute("role", "region");
      wrap.setAttribute("aria-label", "Contents of the archive");
      var table = document.createElement("table");
      table.className = "zip-table";
      table.innerHTML = '<thead><tr><th scope="col">Name</th><th scope="col">Size</th><th scope="col">Modified</th></tr></thead>';
      var body = document.createElement("tbody");
      res.entries.forEach(function (e) {
        var tr = document.createElement("tr");
        var n = document.createElement("td");
        var b = document.createElement("bdi");
        b.textContent = e.name;
        n.appendChild(b);
        var s = document.createElement("td");
        s.className = "nowrap";
        s.textContent = /\/$/.test(e.name) ? "folder" : LV.formatBytes(e.size);
        var d = document.createElement("td");
        d.className = "nowrap";
        if (e.date && !isNaN(e.date)) {
          var t = document.createElement("time");
          t.dateTime = e.date.toISOString();
          t.textContent = e.date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
          d.appendChild(t);
        }
        tr.append(n, s, d);
        body.appendChild(tr);
      });
      table.appendChild(body);
      wrap.appendChild(table);
      section.appendChild(wrap);
    }).catch(function (err) {
      note.className = "hint";
      note.textContent = "The list of contents cannot be shown: " + err.message + ".";
    });
  };
})();
