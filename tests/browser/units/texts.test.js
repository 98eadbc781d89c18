'use strict';
// The page scripts' lookup of the server's fixed texts (static/js/texts.js) over a small pack.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

global.window = {};
require(path.join(process.env.NB_SOURCE_DIR || path.join(__dirname, '../../..'), 'static/js/texts.js'));
const { said, tn, withLang } = window.NBText;

window.NB_I18N = {
  'js.said.写入失败': 'The file could not be stored',
  'js.said.保存配置失败': 'The settings could not be saved',
  'js.said.下载中断': 'The download stopped',
  'js.said.已收到 %d / %d 字节': '%d of %d bytes received',
  'js.said.图标文件不能超过 128 KB': 'The icon may not exceed 128 KB',
  'js.said.图标文件不能超过 %d KB': 'Icons: %d KB at most',
  'js.said.存储桶「%s」不存在': 'The bucket “%s” does not exist',
  'js.said.已恢复 %d 个到 @%s': '%d restored to @%s.',
  'js.said.%d 版本已存在': 'Version %d is already here',
  'js.said.R2 配置不完整': 'The R2 settings are incomplete',
  'js.said.无法解析主机': 'Could not resolve the host',
  'js.said.跳过 %d 篇': '%d skipped',
  'js.said.已处理 %d 篇': '%d posts handled',
  'js.said.已彻底删除 %d 篇': '%d posts deleted for good.',
  'js.said.已彻底删除 %d 篇.one': '%d post deleted for good.',
  'js.chosen': '%d posts chosen',
  'js.chosen.one': '%d post chosen',
  'js.failed': '%d failed',
};

test('fixed texts are worded by the pack, their figures and names carried over', () => {
  const cases = [
    ['写入失败', 'The file could not be stored'],
    ['图标文件不能超过 128 KB', 'The icon may not exceed 128 KB'],  // a whole entry wins over its shape
    ['图标文件不能超过 64 KB', 'Icons: 64 KB at most'],
    ['存储桶「forum 2」不存在', 'The bucket “forum 2” does not exist'],
    ['已恢复 3 个到 @bob2', '3 restored to @bob2.'],
    ['2.186.3 版本已存在', 'Version 2.186.3 is already here'],
    ['保存配置失败：disk full', 'The settings could not be saved: disk full'],
    ['下载中断：已收到 10 / 200 字节', 'The download stopped: 10 of 200 bytes received'],
    // A head the server worded already, before a detail it did not.
    ['Object storage connection failed: R2 配置不完整',
      'Object storage connection failed: The R2 settings are incomplete'],
    ['Object storage connection failed: Endpoint: 无法解析主机: nowhere.invalid',
      'Object storage connection failed: Endpoint: Could not resolve the host: nowhere.invalid'],
    ['读取失败：写入失败', '读取失败: The file could not be stored'],
    // A clause after a text.
    ['Featured 1 post(s)，跳过 2 篇', 'Featured 1 post(s), 2 skipped'],
    ['已处理 3 篇，跳过 1 篇', '3 posts handled, 1 skipped'],
  ];
  for (const [text, shown] of cases) assert.equal(said(text), shown, text);
});

test("a count of one takes the pack's form for one where it gives one", () => {
  const cases = [
    [said('已彻底删除 1 篇'), '1 post deleted for good.'],
    [said('已彻底删除 2 篇'), '2 posts deleted for good.'],
    [said('已彻底删除 11 篇'), '11 posts deleted for good.'],
    [said('已收到 1 / 1 字节'), '1 of 1 bytes received'],  // two figures: no form for one
    [tn('js.chosen', 1), '1 post chosen'],
    [tn('js.chosen', '1'), '1 post chosen'],
    [tn('js.chosen', 0), '0 posts chosen'],
    [tn('js.chosen', 21), '21 posts chosen'],
    [tn('js.failed', 1), '1 failed'],  // no form for one in the pack
  ];
  for (const [shown, expected] of cases) assert.equal(shown, expected);
});

test('texts the pack does not know are shown as they came', () => {
  const cases = ['读取失败', '读取失败：无效 7 次', 'Already English: detail', '无效 7 次，无效 8 次', '无效 7 次', ''];
  for (const text of cases) assert.equal(said(text), text, text);
  assert.equal(said(undefined), '');
  assert.equal(said(null), '');
});

test("a page's own calls carry its language; other sites' addresses and named languages stay", () => {
  const here = 'http://forum.test/admin/settings?lang=en';
  const cases = [
    ['/api/v1/admin/settings', '/api/v1/admin/settings?lang=en'],
    ['/api/v1/feed?scope=home&offset=20', '/api/v1/feed?scope=home&offset=20&lang=en'],
    ['http://forum.test/admin/version-dismiss?v=2#top', '/admin/version-dismiss?v=2&lang=en#top'],
    ['api/v1/relative', '/admin/api/v1/relative?lang=en'],
    ['/api/v1/post?lang=zh-cn', '/api/v1/post?lang=zh-cn'],
    ['https://hub.example/api', 'https://hub.example/api'],
    ['//cdn.example/x.js', '//cdn.example/x.js'],
  ];
  for (const [address, sent] of cases) assert.equal(withLang(address, 'en', here), sent, address);
});
