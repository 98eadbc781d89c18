// Moderators on the feed: a check box on each post they may act on, and one action sent for
// all the chosen posts to /api/v1/mod/feed-batch.
(function () {
  "use strict";

  var mod = window.NB_FEED_MOD || { all: false, boards: {} };

  function csrfToken() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") : "";
  }

  function t(key) {
    return (window.NB_I18N && window.NB_I18N[key]) || "";
  }

  function mayModerate(card) {
    return mod.all || !!(mod.boards && mod.boards[card.getAttribute("data-board-id")]);
  }

  function addCheckBox(card) {
    if (card.querySelector("input[data-feed-batch-id]") || !mayModerate(card)) return;
    var label = document.createElement("label");
    label.className = "feed-batch-pick";
    var box = document.createElement("input");
    box.type = "checkbox";
    box.setAttribute("data-feed-batch-id", card.getAttribute("data-post-id"));
    label.appendChild(box);
    label.appendChild(document.createTextNode(" " + (mod.select || "")));
    card.insertBefore(label, card.firstChild);
  }

  // Cards are the list's own articles: an ad among them may carry the same attributes.
  function addCheckBoxes() {
    window.NB.ownAll("article.feed-post[data-post-id]").forEach(addCheckBox);
  }

  function chosenIDs() {
    return Array.prototype.map.call(
      window.NB.ownAll("input[data-feed-batch-id]:checked"),
      function (box) { return box.getAttribute("data-feed-batch-id"); });
  }

  function bindForm(form) {
    var message = form.querySelector("[data-feed-batch-message]");
    var boardField = form.querySelector("[data-feed-batch-board]");
    function say(text, failed) {
      message.textContent = window.NB.said(text);
      message.classList.toggle("error", !!failed);
    }
    form.elements.op.addEventListener("change", function () {
      boardField.hidden = form.elements.op.value !== "move";
    });
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var ids = chosenIDs();
      if (!ids.length) return say(t("js.feed_batch_none"), true);
      var params = new URLSearchParams();
      params.set("op", form.elements.op.value);
      params.set("ids", ids.join(","));
      if (form.elements.op.value === "move") params.set("board_id", form.elements.board_id.value);
      params.set("_csrf", csrfToken());
      var button = form.querySelector("button[type=submit]");
      button.disabled = true;
      fetch(form.getAttribute("action"), {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/x-www-form-urlencoded", "X-CSRF-Token": csrfToken() },
        body: params.toString()
      })
        .then(function (res) { return res.json(); })
        .then(function (body) {
          say(body.message, !body.success);
          if (body.success) setTimeout(function () { location.reload(); }, 800);
        })
        .catch(function () { say(t("js.feed_batch_failed"), true); })
        .then(function () { button.disabled = false; });
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var form = window.NB.own("form[data-feed-batch]");
    if (!form) return;
    bindForm(form);
    addCheckBoxes();
    // Posts loaded later by the endless list get their boxes too.
    var list = window.NB.own("[data-feed-list]");
    if (list && window.MutationObserver) {
      new MutationObserver(addCheckBoxes).observe(list, { childList: true });
    }
  });
})();
