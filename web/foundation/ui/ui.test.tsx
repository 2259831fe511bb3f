import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Profiler, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  Button,
  ConfirmDialog,
  DateTimePicker,
  ErrorBoundary,
  FocusTrap,
  Tag,
  ToastContainer,
  BELOW_TITLE_BAR,
  classNames,
  toast,
  useToastStore,
} from '.';
import { monthGrid, parseTyped, placePopover } from './DateTimePicker';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  useToastStore.getState().clearToasts();
});

describe('classNames', () => {
  it('joins texts, numbers and truthy object keys, skipping empty values', () => {
    expect(classNames('a', 0, 1, null, undefined, false, '', { b: true, c: 0, d: 'x' })).toBe('a 0 1 b d');
  });
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());

  it('keeps the last five and drops the first at once', () => {
    render(<ToastContainer />);
    act(() => {
      for (let i = 1; i <= 6; i++) toast.info(`m${i}`);
    });
    expect(screen.getAllByRole('alert').map((el) => el.textContent)).toEqual(['m2', 'm3', 'm4', 'm5', 'm6']);
    expect(useToastStore.getState().toasts[0].id).toMatch(/^toast-\d+-\d+$/);
    expect(screen.getByTestId('toasts').className.split(' ')).toContain(BELOW_TITLE_BAR);
    expect(screen.getByTestId('toasts').className.split(' ')).not.toContain('top-4');
  });

  it.each([
    ['success', () => toast.success('x'), 3000],
    ['error', () => toast.error('x'), 5000],
    ['warning', () => toast.warning('x'), 4000],
    ['info', () => toast.info('x'), 3000],
    ['error with a duration', () => toast.error('x', 1200), 1200],
  ])('%s lasts its duration', (_type, show, duration) => {
    render(<ToastContainer />);
    act(() => show());
    act(() => vi.advanceTimersByTime(duration - 1));
    expect(screen.queryByRole('alert')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('closing one toast by its button leaves the others on their own timers', () => {
    render(<ToastContainer />);
    act(() => {
      toast.success('a');
      toast.error('保存失败');
    });
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(screen.getAllByRole('button', { name: '关闭' })[0]);
    expect(screen.getAllByRole('alert').map((el) => el.textContent)).toEqual(['保存失败']);
    act(() => vi.advanceTimersByTime(3999));
    expect(screen.queryByText('保存失败')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('保存失败')).toBeNull();
  });

  it('an error toast shows a readable sentence, never the failure\'s raw text', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<ToastContainer />);
    act(() => toast.error('Network error: Load failed | raw={"line":1} (http://127.0.0.1:8787/api/v1/tasks)'));
    expect(screen.getByRole('alert').textContent).toBe('无法连接服务器，请检查网络后重试');
  });

  it('removeToast of an unknown id changes nothing', () => {
    act(() => toast.info('a'));
    const before = useToastStore.getState().toasts;
    useToastStore.getState().removeToast('nope');
    expect(useToastStore.getState().toasts).toBe(before);
  });
});

describe('Button and Tag', () => {
  it('a loading button ignores clicks and shows the spinner before its children', () => {
    const onClick = vi.fn();
    render(
      <Button isLoading onClick={onClick}>
        保存
      </Button>,
    );
    const button = screen.getByRole('button');
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.firstElementChild?.tagName.toLowerCase()).toBe('svg');
    expect(button.firstElementChild?.getAttribute('class')).toContain('animate-spin');
  });

  it('a tag with the default colour has alpha 18 on its background', () => {
    render(<Tag label="工作" />);
    const tag = screen.getByText('工作');
    expect(tag.style.color).toBe('rgb(59, 130, 246)');
    expect(tag.style.backgroundColor).toBe('rgba(59, 130, 246, 0.094)');
  });
});

describe('ErrorBoundary', () => {
  function Boom({ fail }: { fail: boolean }): JSX.Element {
    if (fail) throw new Error('坏了');
    return <p>好了</p>;
  }

  it('shows the recovery screen, and reset renders the children again', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let fail = true;
    const Child = () => <Boom fail={fail} />;
    render(
      <ErrorBoundary>
        <Child />
      </ErrorBoundary>,
    );
    expect(screen.getByText('出错了')).toBeTruthy();
    expect(screen.getByText('坏了')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('[trackError]', '坏了', expect.objectContaining({ type: 'react.error-boundary' }));
    fail = false;
    fireEvent.click(screen.getByText('重置状态'));
    expect(screen.getByText('好了')).toBeTruthy();
  });

  it('shows a given fallback instead', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <ErrorBoundary fallback={<p>便签加载失败，点击重试</p>}>
        <Boom fail />
      </ErrorBoundary>,
    );
    expect(screen.getByText('便签加载失败，点击重试')).toBeTruthy();
  });
});

describe('dialogs and focus', () => {
  it('ConfirmDialog closed by Escape calls onCancel once and never onConfirm', () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(<ConfirmDialog isOpen title="删除？" onCancel={onCancel} onConfirm={onConfirm} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('ConfirmDialog: a press inside the card does not cancel; the backdrop does', () => {
    const onCancel = vi.fn();
    render(<ConfirmDialog isOpen title="删除？" onCancel={onCancel} onConfirm={() => undefined} />);
    fireEvent.click(screen.getByText('删除？'));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('dialog'));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: '确定' })).toBeTruthy();
  });

  it('FocusTrap without focusable elements swallows Tab', () => {
    render(
      <FocusTrap>
        <div tabIndex={-1} data-testid="inside">
          text
        </div>
      </FocusTrap>,
    );
    const inside = screen.getByTestId('inside');
    inside.focus();
    const event = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    inside.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it('FocusTrap cycles Tab from the last element to the first and back', () => {
    render(
      <FocusTrap>
        <button>a</button>
        <button>b</button>
      </FocusTrap>,
    );
    const [a, b] = screen.getAllByRole('button');
    b.focus();
    fireEvent.keyDown(b, { key: 'Tab' });
    expect(document.activeElement).toBe(a);
    fireEvent.keyDown(a, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(b);
  });
});

describe('DateTimePicker', () => {
  function Controlled({ initial = '', step, onValue }: { initial?: string; step?: number; onValue?: (v: string) => void }) {
    const [value, setValue] = useState(initial);
    return (
      <DateTimePicker
        value={value}
        minuteStep={step}
        name="due"
        onChange={(v) => {
          setValue(v);
          onValue?.(v);
        }}
      />
    );
  }
  const field = () => screen.getByPlaceholderText('选择日期时间') as HTMLInputElement;
  const open = () => fireEvent.click(screen.getByRole('button', { name: '打开日期选择器' }));

  it.each([
    ['2025/3/5 9:05', '2025-03-05T09:05'],
    ['2025-3-5', '2025-03-05T00:00'],
    [' 2024-02-29 23:59 ', '2024-02-29T23:59'],
    ['2025-02-30', null],
    ['2025-03-05 9:5', null],
    ['2025-13-01', null],
    ['2025-03-05 24:00', null],
    ['tomorrow', null],
    ['', ''],
  ])('reads typed %j', (typed, expected) => {
    expect(parseTyped(typed)).toBe(expected);
  });

  it('accepts a typed value on Enter and restores the field after a refused one', () => {
    const onValue = vi.fn();
    render(<Controlled initial="2025-03-05T09:30" onValue={onValue} />);
    expect(field().value).toBe('2025-03-05 09:30');
    fireEvent.change(field(), { target: { value: '2025/4/1 8:15' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    fireEvent.blur(field());
    expect(onValue).toHaveBeenLastCalledWith('2025-04-01T08:15');
    expect(field().value).toBe('2025-04-01 08:15');
    fireEvent.change(field(), { target: { value: '2025-04-01 8:5' } });
    fireEvent.blur(field());
    expect(field().value).toBe('2025-04-01 08:15');
    expect(onValue).toHaveBeenCalledTimes(1);
    expect((document.querySelector('input[type=hidden][name=due]') as HTMLInputElement).value).toBe('2025-04-01T08:15');
  });

  it('lists a minute that is not a multiple of the step besides the multiples', () => {
    render(<Controlled initial="2025-03-05T09:07" />);
    open();
    const minutes = Array.from(screen.getByLabelText('分钟').querySelectorAll('option')).map((o) => o.textContent);
    expect(minutes).toEqual(['00分', '07分', '15分', '30分', '45分']);
    const hours = screen.getByLabelText('小时').querySelectorAll('option');
    expect(hours).toHaveLength(24);
    expect(hours[0].textContent).toBe('00时');
  });

  it.each([
    ['a January shows the December days of the previous year', '2025-01-15T10:00', '2024-12-29', '2024-12-29T10:00', '2024年 12月'],
    ['a December shows the January days of the next year', '2025-12-15T10:00', '2026-01-03', '2026-01-03T10:00', '2026年 1月'],
  ])('%s; clicking one selects it and shows its month', (_case, initial, dataDate, expected, title) => {
    const onValue = vi.fn();
    render(<Controlled initial={initial} onValue={onValue} />);
    open();
    fireEvent.click(document.querySelector(`[data-date="${dataDate}"]`)!);
    expect(onValue).toHaveBeenLastCalledWith(expected);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByRole('dialog', { name: '选择日期时间' })).toBeTruthy(); // stays open
  });

  it('shows a value in the one render that brings it: its text, and its month unless only the day or time changed', () => {
    const commits = vi.fn();
    const picker = (value: string) => (
      <Profiler id="picker" onRender={commits}>
        <DateTimePicker value={value} onChange={() => undefined} />
      </Profiler>
    );
    const { rerender } = render(picker('2025-03-05T09:30'));
    expect(commits).toHaveBeenCalledTimes(1);
    open();
    fireEvent.click(screen.getByLabelText('下个月'));
    commits.mockClear();
    rerender(picker('2025-03-06T10:00'));
    expect([field().value, screen.getByRole('dialog').textContent?.includes('2025年 4月')]).toEqual(['2025-03-06 10:00', true]);
    rerender(picker('2025-07-01T08:00'));
    expect([field().value, screen.getByRole('dialog').textContent?.includes('2025年 7月')]).toEqual(['2025-07-01 08:00', true]);
    rerender(picker(''));
    expect([field().value, screen.getByRole('dialog').textContent?.includes('2025年 7月')]).toEqual(['', true]);
    expect(commits).toHaveBeenCalledTimes(3);
  });

  it('builds full Sunday-first weeks', () => {
    const grid = monthGrid(2025, 1); // 1 January 2025 is a Wednesday
    expect(grid.slice(0, 3).map((d) => `${d.year}-${d.month}-${d.day}`)).toEqual(['2024-12-29', '2024-12-30', '2024-12-31']);
    expect(grid[3]).toMatchObject({ year: 2025, month: 1, day: 1, inMonth: true });
    expect(grid.length % 7).toBe(0);
  });

  it('without a value: a day takes the current hour and minute 0, "今天" rounds the minute down to the step', () => {
    vi.useFakeTimers({ now: new Date(2025, 5, 10, 14, 52), toFake: ['Date'] });
    const onValue = vi.fn();
    render(<Controlled onValue={onValue} />);
    open();
    expect(screen.getByText('2025年 6月')).toBeTruthy();
    fireEvent.click(screen.getByText('今天'));
    expect(onValue).toHaveBeenLastCalledWith('2025-06-10T14:45');
    fireEvent.click(screen.getByText('清除'));
    expect(onValue).toHaveBeenLastCalledWith('');
    fireEvent.click(document.querySelector('[data-date="2025-06-20"]')!);
    expect(onValue).toHaveBeenLastCalledWith('2025-06-20T14:00');
  });

  it('closes on Escape, on "确定" and on a press outside, not on a press inside', () => {
    render(<Controlled initial="2025-03-05T09:30" />);
    const popover = () => screen.queryByRole('dialog', { name: '选择日期时间' });
    open();
    fireEvent.mouseDown(popover()!);
    expect(popover()).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(popover()).toBeNull();
    open();
    fireEvent.click(screen.getByText('确定'));
    expect(popover()).toBeNull();
    open();
    fireEvent.mouseDown(document.body);
    expect(popover()).toBeNull();
  });

  it.each([
    ['below the field', { top: 100, bottom: 140, left: 50 }, { top: 146, left: 50 }],
    ['above when too low', { top: 500, bottom: 540, left: 50 }, { top: 154, left: 50 }],
    ['at the window height less 352 px when neither fits', { top: 250, bottom: 290, left: 50 }, { top: 248, left: 50 }],
    ['kept 12 px inside the right edge', { top: 100, bottom: 140, left: 700 }, { top: 146, left: 800 - 12 - 280 }],
    ['never closer than 12 px to the left', { top: 100, bottom: 140, left: 0 }, { top: 146, left: 12 }],
  ])('places the popover %s', (_case, rect, expected) => {
    expect(placePopover(rect, { width: 800, height: 600 })).toEqual(expected);
  });
});
