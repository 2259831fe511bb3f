import { describe, expect, it } from 'vitest';
import { detectAiIntent, extractTaskDraft } from './intent';

describe('detectAiIntent', () => {
  it.each([
    ['帮我把年度报告拆成几步', 'breakdown'],
    ['帮我安排一下今天', 'schedule'],
    ['Plan my week', 'schedule'],
    ['把这个安排拆开', 'breakdown'],
    ['Please BREAK DOWN this', 'breakdown'],
    ['明天下午三点开会', 'parse'],
  ])('%s → %s', (text, intent) => {
    expect(detectAiIntent(text)).toBe(intent);
  });
});

describe('extractTaskDraft', () => {
  it.each([
    ['the whole text as JSON', '  {"title":"开会","importance":"high"} ', '开会'],
    ['prose and a json block', '好的：\n```json\n{"title":"写周报"}\n```\n', '写周报'],
    ['a later block found by the brace scan', '```json\n{"x":1}\n```\n```json\n{"title":"second"}\n```', 'second'],
    ['two brace blocks, the first with a title', '先 {"title":"第一"} 再 {"note":"no title"} 完', '第一'],
    ['rightmost of two with titles', '{"title":"a"} and {"title":"b"}', 'b'],
    ['nested braces', '说明 {"title":"外层","meta":{"k":"v"}} 结束', '外层'],
    ['only an object without title', '{"name":"x"}', null],
    ['unbalanced braces', '} {"title":"ok"} {', 'ok'],
    ['blank text', '   ', null],
    ['a title that is not text', '{"title":{"x":1}}', null],
  ])('%s', (_name, text, title) => {
    expect(extractTaskDraft(text)?.title ?? null).toBe(title);
  });

  it('hands back a normalised draft', () => {
    expect(extractTaskDraft('{"title":"x","duration":"abc","tags":"t","dueDate":"bad"}')).toEqual({ title: 'x', importance: 'medium', tags: [] });
  });
});
