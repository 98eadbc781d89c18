// Thread page: votes, favorite, board subscription, reports, blocks, pins, the comment form
// and the share bar. Every action goes to the JSON API with the page's CSRF token.
(function () {
  "use strict";

  var t = window.NB.t;
  var said = window.NB.said;
  var own = window.NB.own;
  var ownAll = window.NB.ownAll;

  function say(text, failed) {
    var box = own("p[data-thread-message]");
    if (!box) return;
    box.textContent = text || "";
    box.classList.toggle("error", !!failed);
  }

  function failure(answer) {
    var err = new Error(said(answer && answer.message) || t("js.thread_failed"));
    err.code = answer && answer.error_code;
    return err;
  }

  function send(url, fields) {
    var params = new URLSearchParams();
    Object.keys(fields).forEach(function (name) { params.set(name, fields[name]); });
    return window.NB.post(url, params).then(function (answer) {
      if (!answer || !answer.success) throw failure(answer);
      return answer;
    });
  }

  // A note placed right after the control it is about; one at a time on the page.
  function noteBeside(control, node) {
    ownAll("[data-action-note]").forEach(function (old) { old.remove(); });
    node.setAttribute("data-action-note", "");
    control.insertAdjacentElement("afterend", node);
  }

  function textNote(control, text, failed) {
    var node = document.createElement("span");
    node.className = "action-note" + (failed ? " error" : "");
    node.setAttribute("role", "status");
    node.textContent = text;
    noteBeside(control, node);
  }

  function threadRoot() { return own("div[data-thread]"); }

  function signedIn() {
    var root = threadRoot();
    return !!root && root.getAttribute("data-signed-in") === "1";
  }

  // A visitor's click on a member-only control: "please sign in" with a link that comes back.
  function askToSignIn(control) {
    var note = own("template[data-sign-in-note]");
    if (!note || !note.content.firstElementChild) return;
    noteBeside(control, note.content.firstElementChild.cloneNode(true));
  }

  function failBeside(control) {
    return function (err) {
      if (err && err.code === 401) return askToSignIn(control);
      textNote(control, err && err.message ? err.message : t("js.thread_failed"), true);
    };
  }

  function fail(err) { say(err && err.message ? err.message : t("js.thread_failed"), true); }

  function postID() {
    var root = threadRoot();
    return root ? root.getAttribute("data-post-id") : "";
  }

  // The vote a button stands for: pressing the pressed one again withdraws the vote. The
  // count changes by (new - old) and the pressed state follows the new value.
  function onVote(button) {
    var group = button.closest("[data-vote-group]");
    var old = parseInt(group.getAttribute("data-my-vote"), 10) || 0;
    var wanted = parseInt(button.getAttribute("data-vote"), 10);
    var value = wanted === old ? 0 : wanted;
    send("/api/v1/vote", {
      target_type: button.getAttribute("data-target-type"),
      target_id: button.getAttribute("data-target-id"),
      value: String(value)
    }).then(function (answer) {
      var now = answer.data && answer.data.value !== undefined ? answer.data.value : value;
      var score = group.querySelector("[data-score]");
      if (score) score.textContent = String((parseInt(score.textContent, 10) || 0) + now - old);
      group.setAttribute("data-my-vote", String(now));
      group.querySelectorAll("[data-vote]").forEach(function (b) {
        b.setAttribute("aria-pressed", String(parseInt(b.getAttribute("data-vote"), 10) === now && now !== 0));
      });
    }).catch(failBeside(button));
  }

  function onFavorite(button) {
    var on = button.getAttribute("data-on") === "1";
    var fields = { post_id: postID() };
    if (on) fields.op = "off";
    send("/api/v1/favorite", fields).then(function () {
      on = !on;
      button.setAttribute("data-on", on ? "1" : "0");
      button.setAttribute("aria-pressed", String(on));
      button.classList.toggle("is-on", on);
      button.textContent = button.getAttribute(on ? "data-label-on" : "data-label-off");
    }).catch(failBeside(button));
  }

  function onToggle(button, url, fields) {
    var on = button.getAttribute("data-on") === "1";
    if (on) fields.op = "off";
    send(url, fields).then(function () { location.reload(); }).catch(failBeside(button));
  }

  // The report dialog remembers which button opened it, so the outcome is shown beside it.
  var reportOpener = null;

  function reportDialog() { return own("dialog[data-report-dialog]"); }

  function onReport(button) {
    var dialog = reportDialog();
    var form = dialog && dialog.querySelector("form[data-report-form]");
    if (!form) return;
    form.reset();
    form.elements.target_type.value = button.getAttribute("data-target-type");
    form.elements.target_id.value = button.getAttribute("data-target-id");
    var message = dialog.querySelector("[data-report-message]");
    message.textContent = "";
    message.classList.remove("error");
    reportOpener = button;
    dialog.showModal();
  }

  function onReportSubmit(dialog, form, event) {
    event.preventDefault();
    var message = dialog.querySelector("[data-report-message]");
    var fields = {};
    new FormData(form).forEach(function (value, name) { fields[name] = value; });
    send("/api/v1/report", fields).then(function (answer) {
      dialog.close();
      if (reportOpener) textNote(reportOpener, said(answer.message) || t("js.thread_reported"), false);
    }).catch(function (err) {
      message.textContent = err.message;
      message.classList.add("error");
    });
  }

  // Blocking hides the member's comments, so the page reloads without them.
  function onBlock(button) {
    if (!window.confirm(t("js.block_confirm"))) return;
    send("/api/v1/block", { user_id: button.getAttribute("data-user-id") })
      .then(function () { location.reload(); })
      .catch(failBeside(button.closest("details") || button));
  }

  // Pins go to the API the page names, with that API's token (the console's for administrators).
  function sendPin(box, fields) {
    var params = new URLSearchParams();
    Object.keys(fields).forEach(function (name) { params.set(name, fields[name]); });
    params.set("post_id", postID());
    params.set("_csrf", box.getAttribute("data-pin-csrf"));
    return fetch(box.getAttribute("data-pin-url"), {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: params.toString()
    }).then(function (res) { return res.json(); }).then(function (answer) {
      if (!answer || !answer.success) throw failure(answer);
      return answer;
    });
  }

  function onPin(box, form, event) {
    event.preventDefault();
    var fields = { action: "set", scope: form.elements.scope.value };
    if (form.elements.forever.checked) fields.until = "0";
    else fields.duration_hours = form.elements.duration_hours.value;
    var submit = form.querySelector("button[type=submit]");
    sendPin(box, fields).then(function () { location.reload(); }).catch(failBeside(submit));
  }

  function onUnpin(box, button) {
    sendPin(box, { action: "clear" }).then(function () { location.reload(); }).catch(failBeside(button));
  }

  function shareAddress(key, url, title) {
    var u = encodeURIComponent(url);
    var s = encodeURIComponent(title);
    var targets = {
      email: "mailto:?subject=" + s + "&body=" + u,
      whatsapp: "https://wa.me/?text=" + s + "%20" + u,
      telegram: "https://t.me/share/url?url=" + u + "&text=" + s,
      facebook: "https://www.facebook.com/sharer/sharer.php?u=" + u,
      x: "https://x.com/intent/tweet?url=" + u + "&text=" + s,
      linkedin: "https://www.linkedin.com/sharing/share-offsite/?url=" + u,
      pinterest: "https://pinterest.com/pin/create/button/?url=" + u + "&description=" + s,
      reddit: "https://www.reddit.com/submit?url=" + u + "&title=" + s,
      threads: "https://www.threads.net/intent/post?text=" + s + "%20" + u,
      bluesky: "https://bsky.app/intent/compose?text=" + s + "%20" + u,
      hackernews: "https://news.ycombinator.com/submitlink?u=" + u + "&t=" + s,
      qq: "https://connect.qq.com/widget/shareqq/index.html?url=" + u + "&title=" + s,
      qzone: "https://sns.qzone.qq.com/cgi-bin/qzshare/cgi_qzshare_onekey?url=" + u + "&title=" + s,
      weibo: "https://service.weibo.com/share/share.php?url=" + u + "&title=" + s,
      tieba: "https://tieba.baidu.com/f/commit/share/openShareApi?url=" + u + "&title=" + s,
      douban: "https://www.douban.com/share/service?href=" + u + "&name=" + s
    };
    return targets[key] || "";
  }

  function copyLink(url) {
    if (navigator.clipboard) {
      navigator.clipboard.writeText(url).then(function () { say(t("js.thread_copied"), false); }, fail);
    } else {
      window.prompt("", url);
    }
  }

  function shareQRDialog() { return own("dialog[data-share-qr]"); }

  function showQRCode(forWeChat) {
    var dialog = shareQRDialog();
    if (!dialog) return;
    var hint = dialog.querySelector("[data-share-qr-wechat]");
    if (hint) hint.hidden = !forWeChat;
    dialog.showModal();
  }

  function onShare(button) {
    var bar = button.closest("[data-share-bar]");
    var url = bar.getAttribute("data-share-url") || location.href;
    var title = bar.getAttribute("data-share-title") || document.title;
    var key = button.getAttribute("data-share");
    if (key === "link") return copyLink(url);
    if (key === "qrcode" || key === "wechat") return showQRCode(key === "wechat");
    if (key === "native" && navigator.share) return navigator.share({ title: title, url: url }).catch(function () {});
    if (key === "native") return window.prompt(t("js.thread_qr_hint"), url);
    var target = shareAddress(key, url, title);
    if (target) window.open(target, "_blank", "noopener");
  }

  // The reply box moves under the comment it answers and names its author; cancelling puts it
  // back above the list.
  function setReplyTarget(form, button) {
    var parentID = button ? button.getAttribute("data-reply") : "";
    form.querySelector("[data-parent-id]").value = parentID || "0";
    var note = form.querySelector("[data-replying]");
    note.hidden = !parentID;
    note.querySelector("[data-replying-author]").textContent =
      button ? button.getAttribute("data-reply-author") || "" : "";
    if (parentID) {
      button.closest("li").appendChild(form);
      form.querySelector("textarea").focus();
    } else {
      formHome.parentNode.insertBefore(form, formHome.nextSibling);
    }
  }

  var formHome = null;

  function onCommentSubmit(form, event) {
    event.preventDefault();
    var fields = {};
    new FormData(form).forEach(function (value, name) { fields[name] = value; });
    var submit = form.querySelector("button[type=submit]");
    send("/api/v1/comment", fields).then(function (answer) {
      var missing = answer.data && answer.data.missing_files;
      if (!missing || !missing.length) return location.reload();
      // Saved, but files it shows are gone: the author is told which; the comment shows once the
      // page is loaded again.
      form.querySelector("textarea").value = "";
      textNote(submit, said(answer.data.missing_notice) + ": " + missing.join(", "), true);
    }).catch(function (err) {
      NB.loadCaptcha(form);
      failBeside(submit)(err);
    });
  }

  var memberOnly = ["data-vote", "data-favorite", "data-subscribe", "data-report"];

  function needsMember(el) {
    return memberOnly.some(function (name) { return el.hasAttribute(name); });
  }

  var commentForm = null;

  function bindCommentForm() {
    var form = own("form[data-comment-form]");
    if (!form) return;
    formHome = document.createComment("reply box");
    form.parentNode.insertBefore(formHome, form);
    form.addEventListener("submit", function (event) { onCommentSubmit(form, event); });
    commentForm = form;
    NB.loadCaptcha(form);
    var refresh = form.querySelector("[data-captcha-refresh]");
    if (refresh) refresh.addEventListener("click", function () { NB.loadCaptcha(form); });
  }

  function bindReportDialog() {
    var dialog = reportDialog();
    if (!dialog) return;
    var form = dialog.querySelector("form[data-report-form]");
    if (form) form.addEventListener("submit", function (event) { onReportSubmit(dialog, form, event); });
    var close = dialog.querySelector("[data-dialog-close]");
    if (close) close.addEventListener("click", function () { dialog.close(); });
  }

  function bindShareQR() {
    var qr = shareQRDialog();
    var close = qr && qr.querySelector("[data-dialog-close]");
    if (close) close.addEventListener("click", function () { qr.close(); });
  }

  function bindPin() {
    var pin = own("details[data-pin]");
    if (!pin) return;
    var pinForm = pin.querySelector("form[data-pin-form]");
    if (pinForm) pinForm.addEventListener("submit", function (event) { onPin(pin, pinForm, event); });
    var unpin = pin.querySelector("[data-pin-clear]");
    if (unpin) unpin.addEventListener("click", function () { onUnpin(pin, unpin); });
  }

  // One listener for the page's buttons; buttons inside a post, a comment or an ad are not the
  // page's own.
  function onClick(event) {
    var el = event.target.closest("button");
    if (!el || NB.isForeign(el)) return;
    var form = commentForm;
    if (needsMember(el) && !signedIn()) askToSignIn(el);
    else if (el.hasAttribute("data-vote")) onVote(el);
    else if (el.hasAttribute("data-favorite")) onFavorite(el);
    else if (el.hasAttribute("data-subscribe")) onToggle(el, "/api/v1/subscribe", { board_id: el.getAttribute("data-board-id") });
    else if (el.hasAttribute("data-report")) onReport(el);
    else if (el.hasAttribute("data-block")) onBlock(el);
    else if (el.hasAttribute("data-share")) onShare(el);
    else if (el.hasAttribute("data-reply") && form) setReplyTarget(form, el);
    else if (el.hasAttribute("data-reply-cancel") && form) setReplyTarget(form, null);
  }

  document.addEventListener("DOMContentLoaded", function () {
    document.addEventListener("click", onClick);
    NB.bindEach([bindCommentForm, bindReportDialog, bindShareQR, bindPin]);
  });
})();
