// The ads page's creative forms: only the fields of the chosen kind of creative are shown, and
// the start and end are picked as date and time in the site's time zone, converted to the Unix
// times the form sends (an empty field sends 0: start at once, no end).
(function () {
  "use strict";

  var zone = window.NB_SITE_ZONE || "";
  var fixedOffset = Number(window.NB_SITE_ZONE_OFFSET) || 0;
  var wallClock = null;
  try {
    if (zone) {
      wallClock = new Intl.DateTimeFormat("en-US", {
        timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit",
        hour: "2-digit", minute: "2-digit", second: "2-digit"
      });
    }
  } catch (e) { wallClock = null; }  // a zone name the browser does not know: fixed offset

  // Seconds east of UTC of the site's zone at the Unix time t.
  function offsetAt(t) {
    if (!wallClock) return fixedOffset;
    var parts = {};
    wallClock.formatToParts(new Date(t * 1000)).forEach(function (p) { parts[p.type] = p.value; });
    var asUTC = Date.UTC(+parts.year, +parts.month - 1, +parts.day, +parts.hour, +parts.minute, +parts.second) / 1000;
    return asUTC - t;
  }

  function pad(n) { return (n < 10 ? "0" : "") + n; }

  // Unix seconds -> "2026-03-05T14:07" in the site's zone; "" for 0 (no time set).
  function toInput(t) {
    if (!(t > 0)) return "";
    var d = new Date((t + offsetAt(t)) * 1000);
    return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1) + "-" + pad(d.getUTCDate()) +
      "T" + pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes());
  }

  // "2026-03-05T14:07" in the site's zone -> Unix seconds; 0 for an empty or unreadable text.
  function fromInput(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(text || "");
    if (!m) return 0;
    var wall = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]) / 1000;
    var t = wall - offsetAt(wall);
    t = wall - offsetAt(t);  // a second pass settles times near a change of the offset
    return t > 0 ? t : 0;
  }

  function bind(form) {
    var kind = form.querySelector("[data-ad-kind]");
    function showKind() {
      form.querySelectorAll("[data-ad-kinds]").forEach(function (label) {
        label.hidden = label.getAttribute("data-ad-kinds").split(" ").indexOf(kind.value) < 0;
      });
    }
    kind.addEventListener("change", showKind);
    showKind();

    form.querySelectorAll("[data-ad-time]").forEach(function (input) {
      var hidden = form.querySelector('input[name="' + input.getAttribute("data-ad-time") + '"]');
      input.value = toInput(Number(hidden.value));
      input.addEventListener("input", function () { hidden.value = String(fromInput(input.value)); });
      input.addEventListener("change", function () { hidden.value = String(fromInput(input.value)); });
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    document.querySelectorAll("form[data-ad-form]").forEach(bind);
  });
})();
