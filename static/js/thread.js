// Thread page: votes, favorite, board subscription, reports, the comment form and the share
// bar. Every action goes to the JSON API with the page's CSRF token.
(function () {
  "use strict";

  function csrfToken() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") : "";
  }

  function t(key) {
    return (window.NB_I18N && window.NB_I18N[key]) || "";
  }

  function say(text, failed) {
    var box = document.querySelector("[data-thread-message]");
    if (!box) return;
    box.textContent = text || "";
    box.classList.toggle("error", !!failed);
  }

  function send(url, fields) {
    var params = new URLSearchParams();
    Object.keys(fields).forEach(function (name) { params.set(name, fields[name]); });
    params.set("_csrf", csrfToken());
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: params.toString()
    }).then(function (res) { return res.json(); }).then(function (answer) {
      if (!answer || !answer.success) throw new Error((answer && answer.message) || t("js.thread_failed"));
      return answer;
    });
  }

  function fail(err) { say(err && err.message ? err.message : t("js.thread_failed"), true); }

  function postID() {
    var root = document.querySelector("[data-thread]");
    return root ? root.getAttribute("data-post-id") : "";
  }

  function onVote(button) {
    send("/api/v1/vote", {
      target_type: button.getAttribute("data-target-type"),
      target_id: button.getAttribute("data-target-id"),
      value: button.getAttribute("data-vote")
    }).then(function (answer) {
      var score = button.parentNode.querySelector("[data-score]");
      if (score && answer.data && answer.data.score !== undefined) score.textContent = answer.data.score;
    }).catch(fail);
  }

  function onToggle(button, url, fields) {
    var on = button.getAttribute("data-on") === "1";
    if (on) fields.op = "off";
    send(url, fields).then(function () { location.reload(); }).catch(fail);
  }

  function onReport(button) {
    var reason = window.prompt(t("js.thread_report_reason"));
    if (!reason) return;
    send("/api/v1/report", {
      target_type: button.getAttribute("data-target-type"),
      target_id: button.getAttribute("data-target-id"),
      reason: reason,
      detail: ""
    }).then(function () { say(t("js.thread_reported"), false); }).catch(fail);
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

  function onShare(button) {
    var bar = button.closest("[data-share-bar]");
    var url = bar.getAttribute("data-share-url") || location.href;
    var title = bar.getAttribute("data-share-title") || document.title;
    var key = button.getAttribute("data-share");
    if (key === "link") return copyLink(url);
    if (key === "native" && navigator.share) return navigator.share({ title: title, url: url }).catch(function () {});
    if (key === "qrcode" || key === "wechat" || key === "native") return window.prompt(t("js.thread_qr_hint"), url);
    var target = shareAddress(key, url, title);
    if (target) window.open(target, "_blank", "noopener");
  }

  function setReplyTarget(form, parentID) {
    form.querySelector("[data-parent-id]").value = parentID || "0";
    var note = form.querySelector("[data-replying]");
    if (note) note.hidden = !parentID;
    if (parentID) form.querySelector("textarea").focus();
  }

  function onCommentSubmit(form, event) {
    event.preventDefault();
    var fields = {};
    new FormData(form).forEach(function (value, name) { fields[name] = value; });
    send("/api/v1/comment", fields).then(function () { location.reload(); }).catch(fail);
  }

  document.addEventListener("DOMContentLoaded", function () {
    var form = document.querySelector("[data-comment-form]");
    if (form) form.addEventListener("submit", function (event) { onCommentSubmit(form, event); });
    document.addEventListener("click", function (event) {
      var el = event.target.closest("button");
      if (!el) return;
      if (el.hasAttribute("data-vote")) onVote(el);
      else if (el.hasAttribute("data-favorite")) onToggle(el, "/api/v1/favorite", { post_id: postID() });
      else if (el.hasAttribute("data-subscribe")) onToggle(el, "/api/v1/subscribe", { board_id: el.getAttribute("data-board-id") });
      else if (el.hasAttribute("data-report")) onReport(el);
      else if (el.hasAttribute("data-share")) onShare(el);
      else if (el.hasAttribute("data-reply") && form) setReplyTarget(form, el.getAttribute("data-reply"));
      else if (el.hasAttribute("data-reply-cancel") && form) setReplyTarget(form, "");
    });
  });
})();
