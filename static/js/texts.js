// The texts of the page's scripts, shared by the public pages and the console. `t` reads a key of
// the language pack that the page hands over (window.NB_I18N). `said` shows a fixed text of the
// server (an answer's message, a job's error) as the page's language says it: the server keeps
// its own words in answers, rows and logs, and the pack holds the wording of each under
// "js.said.<the server's text>".
(function () {
  "use strict";

  function t(key) {
    return (window.NB_I18N && window.NB_I18N[key]) || "";
  }

  // Names and figures inside a fixed text: a name in 「」, a member after "@", and numbers (a
  // version such as 2.186.3 counts as one). The pack writes them as %s and %d.
  var VALUES = /「[^」]*」|@[^\s@，。]+|\d+(?:\.\d+)*/g;

  function shapeOf(text, values) {
    return text.replace(VALUES, function (value) {
      if (value.charAt(0) === "「") {
        values.push(value.slice(1, -1));
        return "「%s」";
      }
      if (value.charAt(0) === "@") {
        values.push(value.slice(1));
        return "@%s";
      }
      values.push(value);
      return "%d";
    });
  }

  // The pack's wording's slots take the values in the order the server's text has them.
  function fill(wording, values) {
    var next = 0;
    return wording.replace(/%[ds]/g, function (slot) {
      return next < values.length ? values[next++] : slot;
    });
  }

  // A counted text ("%d posts"): the pack's form for one (the key + ".one") when the count is 1.
  function tn(key, count) {
    var text = (count === 1 || count === "1") && t(key + ".one") || t(key);
    return text.replace("%d", count);
  }

  // The pack's wording of one whole fixed text, or "" when the pack does not know it. A text
  // with one figure, 1, takes the pack's form for one where it gives one.
  function known(text) {
    var own = t("js.said." + text);
    if (own) return own;
    var values = [];
    var shape = shapeOf(text, values);
    if (!values.length) return "";
    var one = values.length === 1 && values[0] === "1" && t("js.said." + shape + ".one");
    var wording = one || t("js.said." + shape);
    return wording ? fill(wording, values) : "";
  }

  // A whole known text; for "<head>: <detail>" (either colon) each piece worded on its own, the
  // head as it came when the pack does not know it (the server may have worded it already); and
  // for "<text>，<clause>" a known clause worded after the text. Texts the pack does not know are
  // shown as they came.
  function said(text) {
    text = text === undefined || text === null ? "" : String(text);
    var whole = known(text);
    if (whole) return whole;
    var cut = /^(.+?)(: |：)([\s\S]+)$/.exec(text);
    if (cut) {
      var head = known(cut[1]) || cut[1];
      var detail = said(cut[3]);
      if (head === cut[1] && detail === cut[3]) return text;
      return head + ": " + detail;
    }
    var clause = /^([\s\S]+)，([^，]+)$/.exec(text);
    if (clause) {
      var tail = known(clause[2]);
      if (!tail || tail === clause[2]) return text;
      return said(clause[1]) + ", " + tail;
    }
    return text;
  }

  // `address` with `lang` added when it points at the page's own site (`here`) and names no
  // language of its own; any other address as it is.
  function withLang(address, lang, here) {
    var url;
    try {
      url = new URL(address, here);
    } catch (e) {
      return address;
    }
    if (url.origin !== new URL(here).origin || url.searchParams.has("lang")) return address;
    url.searchParams.set("lang", lang);
    return url.pathname + url.search + url.hash;
  }

  window.NBText = { t: t, tn: tn, said: said, withLang: withLang };

  // A page opened with "?lang=" speaks that language even where no cookie keeps it (visitors'
  // switching off): its own calls to the server name the same language, so that what they
  // answer reads as the page does.
  var here = window.location;
  var pageLang = here && new URLSearchParams(here.search).get("lang");
  if (!pageLang) return;

  if (window.fetch) {
    var fetchOf = window.fetch;
    window.fetch = function (input, init) {
      if (typeof input === "string" || input instanceof URL) {
        input = withLang(String(input), pageLang, here.href);
      }
      return fetchOf.call(this, input, init);
    };
  }
  if (window.XMLHttpRequest) {
    var openOf = window.XMLHttpRequest.prototype.open;
    window.XMLHttpRequest.prototype.open = function (method, address) {
      var args = Array.prototype.slice.call(arguments);
      args[1] = withLang(String(address), pageLang, here.href);
      return openOf.apply(this, args);
    };
  }
})();
