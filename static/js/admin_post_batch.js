// The posts page's batch bar: rows chosen with their check boxes (or all rows of the page) are
// sent to the post batch endpoint in one request. The page then reloads, and the outcome of
// every chosen post is shown above the table: the endpoint answers a count (pins answer per id),
// so the outcome of the others is read from the rows' states before and after the run.
(function () {
  "use strict";

  var admin = window.NBAdmin;
  var STORE = "nb.admin.postBatch";
  // The row attribute each action changes, and the value it leaves there.
  var EFFECT = {
    hide: ["status", "0"], restore: ["status", "1"],
    sticky: ["sticky", "1"], unsticky: ["sticky", "0"],
    feature: ["featured", "1"], unfeature: ["featured", "0"]
  };

  function boxes() { return Array.prototype.slice.call(document.querySelectorAll("input[data-batch-id]")); }
  function chosen() { return boxes().filter(function (b) { return b.checked; }); }
  function row(id) { return document.querySelector('tr[data-post-id="' + id + '"]'); }

  function rowState(id) {
    var tr = row(id);
    if (!tr) return null;
    return { status: tr.getAttribute("data-status"), sticky: tr.getAttribute("data-sticky"),
             featured: tr.getAttribute("data-featured") };
  }

  function showCount(form) {
    var n = chosen().length;
    form.querySelector("[data-batch-count]").textContent =
      n ? window.NBText.tn("js.admin_batch_chosen", n) : admin.t("js.admin_batch_none");
    var all = document.querySelector("[data-batch-all]");
    if (all) {
      all.checked = n > 0 && n === boxes().length;
      all.indeterminate = n > 0 && n < boxes().length;
    }
  }

  function outcomeOf(run, id) {
    if (run.fail) {
      for (var i = 0; i < run.fail.length; i++) {
        if (String(run.fail[i].id) === id) return { ok: false, text: run.fail[i].reason };
      }
      if (run.ok_ids && run.ok_ids.map(String).indexOf(id) >= 0) return { ok: true, text: admin.t("js.admin_batch_done") };
    }
    var effect = EFFECT[run.op];
    var before = run.before[id];
    var after = rowState(id);
    if (!after) return { ok: true, text: admin.t("js.admin_batch_gone") };
    var key = effect[0];
    var changed = before && before[key] !== effect[1] && after[key] === effect[1];
    return changed ? { ok: true, text: admin.t("js.admin_batch_done") }
                   : { ok: false, text: admin.t("js.admin_batch_unchanged") };
  }

  function showOutcome(run) {
    var box = document.querySelector("[data-batch-result]");
    if (!box) return;
    box.querySelector("[data-batch-summary]").textContent = admin.said(run.message);
    var list = box.querySelector("[data-batch-outcomes]");
    list.textContent = "";
    run.ids.forEach(function (id) {
      var outcome = outcomeOf(run, id);
      var item = document.createElement("li");
      item.className = outcome.ok ? "done" : "unchanged";
      item.setAttribute("data-outcome-id", id);
      item.textContent = "#" + id + " · " + outcome.text;
      list.appendChild(item);
      var tr = row(id);
      if (tr) tr.classList.add(outcome.ok ? "batch-done" : "batch-unchanged");
    });
    box.hidden = false;
  }

  function bind(form) {
    var all = document.querySelector("[data-batch-all]");
    var op = form.querySelector("[data-batch-op]");
    var pin = form.querySelector("[data-batch-pin]");
    boxes().forEach(function (b) { b.addEventListener("change", function () { showCount(form); }); });
    if (all) {
      all.addEventListener("change", function () {
        boxes().forEach(function (b) { b.checked = all.checked; });
        showCount(form);
      });
    }
    function showPin() {
      pin.hidden = op.value !== "sticky";
      pin.querySelectorAll("select, input").forEach(function (el) { el.disabled = pin.hidden; });
    }
    op.addEventListener("change", showPin);
    showPin();
    showCount(form);

    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var ids = chosen().map(function (b) { return b.getAttribute("data-batch-id"); });
      if (!ids.length) return admin.showMessage(admin.t("js.admin_batch_none"), true);
      if (!window.confirm(admin.t("js.admin_confirm") || "?")) return;
      var before = {};
      ids.forEach(function (id) { before[id] = rowState(id); });
      var params = admin.formParams(form);
      params.set("ids", ids.join(","));
      var button = form.querySelector("button[type=submit]");
      button.disabled = true;
      admin.send(form.getAttribute("action"), params)
        .then(function (body) {
          admin.showMessage(body.message, !body.success);
          if (!body.success) return;
          var data = body.data || {};
          sessionStorage.setItem(STORE, JSON.stringify({
            op: op.value, ids: ids, before: before, message: body.message,
            ok_ids: data.ok_ids, fail: data.fail
          }));
          location.reload();
        })
        .catch(function () { admin.showMessage(admin.t("js.admin_failed"), true); })
        .then(function () { button.disabled = false; });
    });
  }

  // The posts pinned now, read when the operator opens the list; each can be unpinned there.
  function bindStickies(box) {
    var note = box.querySelector("[data-stickies-note]");
    var list = box.querySelector("[data-stickies-list]");
    function load() {
      fetch("/api/v1/admin/stickies", { credentials: "same-origin" })
        .then(function (res) { return res.json(); })
        .then(function (body) {
          var items = (body && body.data && body.data.items) || [];
          list.textContent = "";
          note.textContent = items.length ? "" : admin.t("js.admin_pins_none");
          note.hidden = items.length > 0;
          items.forEach(function (item) {
            var li = document.createElement("li");
            var link = document.createElement("a");
            link.href = "/topic/" + item.id + (item.slug ? "/" + item.slug : "");
            link.textContent = item.title;
            li.appendChild(link);
            var where = item.sticky_scope === "global" ? admin.t("js.admin_pins_global") : (item.board_name || "");
            var until = item.sticky_until > 0 ? new Date(item.sticky_until * 1000).toLocaleString() : admin.t("js.admin_pins_no_end");
            li.appendChild(document.createTextNode(" · " + where + " · " + until + " "));
            var unpin = document.createElement("button");
            unpin.type = "button";
            unpin.className = "button secondary";
            unpin.textContent = admin.t("js.admin_pins_unpin");
            unpin.addEventListener("click", function () {
              var params = new URLSearchParams();
              params.set("post_id", item.id);
              params.set("action", "clear");
              admin.send("/api/v1/admin/sticky", params).then(function (answer) {
                admin.showMessage(answer.message, !answer.success);
                if (answer.success) load();
              }, function () { admin.showMessage(admin.t("js.admin_failed"), true); });
            });
            li.appendChild(unpin);
            list.appendChild(li);
          });
        }, function () { note.textContent = admin.t("js.admin_failed"); });
    }
    box.addEventListener("toggle", function () { if (box.open) load(); });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var stickies = document.querySelector("[data-stickies]");
    if (stickies) bindStickies(stickies);
    var form = document.querySelector("form[data-post-batch]");
    if (form) bind(form);
    var saved = sessionStorage.getItem(STORE);
    if (!saved) return;
    sessionStorage.removeItem(STORE);
    try { showOutcome(JSON.parse(saved)); } catch (e) { /* a damaged record shows nothing */ }
  });
})();
