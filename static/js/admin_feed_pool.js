// The feed-pool inspector: what-if forms answered in place, and the site-fit tables drawn from
// the report the page embeds.
(function () {
  "use strict";

  function t(key) {
    return (window.NB_I18N && window.NB_I18N[key]) || "";
  }

  function csrfToken() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") : "";
  }

  function fixed(value) {
    return typeof value === "number" ? value.toFixed(3) : String(value);
  }

  function format(text, values) {
    var i = 0;
    return text.replace(/%s/g, function () { return values[i++]; });
  }

  function bindWhatIf() {
    document.querySelectorAll("form[data-feed-whatif]").forEach(function (form) {
      form.addEventListener("submit", function (event) {
        event.preventDefault();
        var out = form.querySelector("[data-whatif-result]");
        var params = new URLSearchParams();
        Array.prototype.forEach.call(form.elements, function (el) {
          if (!el.name) return;
          if (el.type === "checkbox") params.set(el.name, el.checked ? "1" : "0");
          else params.set(el.name, el.value);
        });
        fetch(form.getAttribute("action"), {
          method: "POST",
          credentials: "same-origin",
          headers: { "Content-Type": "application/x-www-form-urlencoded", "X-CSRF-Token": csrfToken() },
          body: params.toString()
        })
          .then(function (res) { return res.json(); })
          .then(function (body) {
            if (!body.success) { out.textContent = window.NBText.said(body.message); return; }
            var d = body.data;
            out.textContent = format(t("js.feed_pool_result") || "%s %s %s %s",
              [fixed(d.hot_score), fixed(d.feed_score), fixed(d.quality), t("js.feed_pool_source_" + d.quality_source) || d.quality_source]);
          })
          .catch(function () { out.textContent = t("js.admin_failed"); });
      });
    });
  }

  function row(cells, header) {
    var tr = document.createElement("tr");
    cells.forEach(function (text) {
      var cell = document.createElement(header ? "th" : "td");
      cell.textContent = text;
      tr.appendChild(cell);
    });
    return tr;
  }

  function fill(table, head, rows) {
    if (!table) return;
    table.appendChild(row(head, true));
    if (!rows.length) { table.appendChild(row([t("js.feed_pool_none")])); return; }
    rows.forEach(function (cells) { table.appendChild(row(cells)); });
  }

  function drawFit(fit) {
    var types = fit.type_compare || {};
    var typeRows = [];
    if (types.elite && types.all) {
      ["text", "link", "other"].forEach(function (kind) {
        typeRows.push([kind, String(types.elite[kind]), String(types.all[kind])]);
      });
    }
    fill(document.querySelector("[data-fit-types]"),
      [t("js.feed_pool_type"), t("js.feed_pool_elite"), t("js.feed_pool_all")], typeRows);
    fill(document.querySelector("[data-fit-boards]"),
      [t("js.feed_pool_board"), t("js.feed_pool_count")],
      (fit.boards_top || []).map(function (b) { return [b.board_name, String(b.count)]; }));
    var names = (t("js.feed_pool_weekdays") || "0,1,2,3,4,5,6").split(",");
    fill(document.querySelector("[data-fit-heatmap]"),
      [t("js.feed_pool_hour"), t("js.feed_pool_count")],
      (fit.heatmap || []).map(function (c) {
        var hour = (c.hour < 10 ? "0" : "") + c.hour + ":00";
        return [(names[c.weekday] || c.weekday) + " " + hour, String(c.count)];
      }));
  }

  document.addEventListener("DOMContentLoaded", function () {
    bindWhatIf();
    if (window.NB_SITE_FIT) drawFit(window.NB_SITE_FIT);
  });
})();
