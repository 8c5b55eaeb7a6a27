// Keyboard control for the audio player: Space or k plays and pauses, the
// left and right arrows seek 5 seconds (j and l 10), up and down change the
// volume, m mutes, Home and End and the digits 0 to 9 jump within the track.
(function () {
  "use strict";
  var media = document.getElementById("audioPlayer");
  if (!media || media.getAttribute("data-keys") === "on") return;
  media.setAttribute("data-keys", "on");
  media.setAttribute("aria-label", "Audio player");
  mediaKeys(media, false);

  function mediaKeys(m, video) {
    function seek(to) {
      if (!isFinite(m.duration)) { if (to >= 0) m.currentTime = to; return; }
      m.currentTime = Math.max(0, Math.min(m.duration, to));
    }
    document.addEventListener("keydown", function (e) {
      if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
      var t = e.target;
      if (t === m) return; // the player's own controls have the key
      if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT|BUTTON|A)$/.test(t.tagName))) return;
      var k = e.key;
      if (k === " " || k === "k") { if (m.paused) m.play(); else m.pause(); }
      else if (k === "ArrowLeft") seek(m.currentTime - 5);
      else if (k === "ArrowRight") seek(m.currentTime + 5);
      else if (k === "j") seek(m.currentTime - 10);
      else if (k === "l") seek(m.currentTime + 10);
      else if (k === "ArrowUp") m.volume = Math.min(1, m.volume + 0.1);
      else if (k === "ArrowDown") m.volume = Math.max(0, m.volume - 0.1);
      else if (k === "m") m.muted = !m.muted;
      else if (k === "Home") seek(0);
      else if (k === "End" && isFinite(m.duration)) seek(m.duration);
      else if (/^[0-9]$/.test(k) && isFinite(m.duration)) seek(m.duration * Number(k) / 10);
      else if (video && k === "f") {
        if (document.fullscreenElement) document.exitFullscreen();
        else if (m.requestFullscreen) m.requestFullscreen();
      } else return;
      e.preventDefault();
    });
  }
})();
