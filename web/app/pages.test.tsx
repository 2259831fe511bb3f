import { cleanup, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { preloadable } from './pages';

afterEach(cleanup);

describe('pages loaded before the first render', () => {
  it('a preloaded page draws in the first render, without the fallback', async () => {
    const load = vi.fn(async () => () => <p>看板</p>);
    const Page = preloadable(load);
    await Page.preload();
    await Page.preload();
    render(
      <Suspense fallback={<p>加载中</p>}>
        <Page />
      </Suspense>,
    );
    expect(screen.getByText('看板')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('a page not preloaded loads through the fallback, and a failed load can be tried again', async () => {
    let fail = true;
    const Page = preloadable(async () => {
      if (fail) throw new Error('chunk');
      return () => <p>便签</p>;
    });
    await expect(Page.preload()).rejects.toThrow('chunk');
    fail = false;
    render(
      <Suspense fallback={<p>加载中</p>}>
        <Page />
      </Suspense>,
    );
    expect(screen.getByText('加载中')).toBeTruthy();
    expect(await screen.findByText('便签')).toBeTruthy();
  });
});
