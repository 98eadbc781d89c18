// The endless continuation of board and tag lists: window.NB_FEED holds the list settings;
// each click on the "more" button asks /api/v1/feed for the next page and appends its items.
(function () {
  'use strict';
  var feed = window.NB_FEED;
  var button = document.querySelector('[data-feed-more]');
  var list = document.querySelector('[data-feed-list] .browse-posts');
  if (!feed || !button || !list) return;
  var offset = feed.offset || 0;
  var seen = {};
  Array.prototype.forEach.call(list.querySelectorAll('[data-post-id]'), function (el) {
    seen[el.getAttribute('data-post-id')] = true;
  });

  function element(tag, className, text) {
    var el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  function link(href, text) {
    var a = element('a', '', text);
    a.href = href;
    return a;
  }

  function renderItem(item) {
    var li = element('li', 'browse-post');
    li.setAttribute('data-post-id', String(item.id));
    var main = element('div', 'browse-post-main');
    var title = element('h3', 'browse-post-title');
    title.appendChild(link(item.url, item.title));
    main.appendChild(title);
    if (item.excerpt) main.appendChild(element('p', 'browse-post-excerpt', item.excerpt));
    var meta = element('p', 'browse-post-meta muted');
    meta.appendChild(link(item.profile_url, item.author_name));
    if (feed.showBoard && item.board_slug) {
      meta.appendChild(document.createTextNode(' · '));
      meta.appendChild(link('/board/' + encodeURIComponent(item.board_slug), item.board_name));
    }
    meta.appendChild(document.createTextNode(' · ' + item.score + ' ' +
      (button.getAttribute('data-score') || '') + ' · ' + item.comment_count + ' ' +
      (button.getAttribute('data-comments') || '')));
    main.appendChild(meta);
    li.appendChild(main);
    return li;
  }

  function query() {
    var params = new URLSearchParams();
    params.set('scope', feed.scope);
    params.set('sort', feed.sort || 'hot');
    params.set('offset', String(offset));
    if (feed.boardId) params.set('board_id', String(feed.boardId));
    if (feed.board) params.set('board', feed.board);
    if (feed.tag) params.set('tag', feed.tag);
    return '/api/v1/feed?' + params.toString();
  }

  var label = button.textContent;
  button.addEventListener('click', function () {
    button.disabled = true;
    button.textContent = button.getAttribute('data-loading') || label;
    fetch(query(), { credentials: 'same-origin', headers: { Accept: 'application/json' } })
      .then(function (res) { return res.json(); })
      .then(function (body) {
        if (!body || !body.success || !body.data) throw new Error('feed');
        (body.data.items || []).forEach(function (item) {
          if (seen[item.id]) return;
          seen[item.id] = true;
          list.appendChild(renderItem(item));
        });
        offset = body.data.next_offset;
        button.hidden = !body.data.has_more;
      })
      .catch(function () { /* leave the button for another try */ })
      .then(function () {
        button.disabled = false;
        button.textContent = label;
      });
  });
})();
