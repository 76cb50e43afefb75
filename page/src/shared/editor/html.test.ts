import { describe, expect, it } from 'vitest'
import { decodeEntities, escapeHtml, htmlToPlainText, toEditorHtml } from './html'

describe('escapeHtml', () => {
  it.each([
    ['', ''],
    ['a & b', 'a &amp; b'],
    ['<b>"x"</b>', '&lt;b&gt;"x"&lt;/b&gt;'],
    ['&lt;', '&amp;lt;'],
  ])('%j', (input, expected) => expect(escapeHtml(input)).toBe(expected))
})

describe('toEditorHtml', () => {
  it.each([
    ['', '<p><br></p>'],
    [null, '<p><br></p>'],
    ['a\n\nb', '<p>a</p><p><br></p><p>b</p>'],
    ['  <p>x</p>', '  <p>x</p>'],
    ['<H2 class="x">t</H2>', '<H2 class="x">t</H2>'],
    ['<font color="red">t</font>', '<font color="red">t</font>'],
    ['<br/>x', '<br/>x'],
    ['<table><tr><td>x</td></tr></table>', '<p>&lt;table&gt;&lt;tr&gt;&lt;td&gt;x&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;</p>'],
    ['<pre>x', '<p>&lt;pre&gt;x</p>'],
    ['<p', '<p>&lt;p</p>'],
    ['### Start\n  indented ', '<p>### Start</p><p>  indented </p>'],
    ['a & <b', '<p>a &amp; &lt;b</p>'],
    ['x\n   \ny', '<p>x</p><p><br></p><p>y</p>'],
  ])('%j', (input, expected) => expect(toEditorHtml(input)).toBe(expected))
})

describe('decodeEntities', () => {
  it.each([
    ['&amp;&lt;&gt;&quot;&apos;', '&<>"\''],
    ['&NBSP;&Amp;', '\u00a0&'],
    ['&#65;&#x42;&#X43;', 'ABC'],
    ['&#x1F600;', '\u{1F600}'],
    ['&#1114111;', '\u{10FFFF}'],
    ['&#1114112;', '&#1114112;'],
    ['&#x110000;', '&#x110000;'],
    ['&#99999999999999999999;', '&#99999999999999999999;'],
    ['&copy; &foo; &amp', '&copy; &foo; &amp'],
    ['&1a; &#; &#xg;', '&1a; &#; &#xg;'],
    ['&amp;lt;', '&lt;'],
  ])('%j', (input, expected) => expect(decodeEntities(input)).toBe(expected))
})

describe('htmlToPlainText', () => {
  it.each([
    [undefined, ''],
    ['<p>Hello <b>world</b></p>', 'Hello world'],
    ['wo<b>rd</b>', 'wo rd'],
    ['a<>b', 'a<>b'],
    ['3 < 4 and 5 > 2', '3 2'],
    ['<p>x&nbsp;&nbsp;y &amp; z</p>', 'x y & z'],
    ['\t a \u00a0\u3000 b \n', 'a b'],
    ['<ul class="todo"><li data-checked="true"><p>done</p></li></ul>', 'done'],
  ])('%j', (input, expected) => expect(htmlToPlainText(input)).toBe(expected))
})
