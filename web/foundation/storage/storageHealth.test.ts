import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeIpc, type FakeIpc } from '../testing/fakeIpc';
import {
  checkStorage,
  dismissStorageStartNotice,
  setStorageProblem,
  storageProblem,
  storageStartNotice,
  subscribeStorageProblem,
  takeStorageStartNotice,
} from './storageHealth';

let ipc: FakeIpc | null = null;

afterEach(() => {
  ipc?.uninstall();
  ipc = null;
  setStorageProblem(null);
  dismissStorageStartNotice();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('storage health', () => {
  it('asks the native side afresh and tells subscribers of each change once', async () => {
    ipc = installFakeIpc();
    let answer: string | null = '岚笺无法保存数据：磁盘已满';
    ipc.handlers.check_storage = () => answer;
    const seen: (string | null)[] = [];
    const stop = subscribeStorageProblem(() => seen.push(storageProblem()));
    expect(await checkStorage()).toBe('岚笺无法保存数据：磁盘已满');
    expect(await checkStorage()).toBe('岚笺无法保存数据：磁盘已满');
    answer = null;
    expect(await checkStorage()).toBeNull();
    stop();
    expect(seen).toEqual(['岚笺无法保存数据：磁盘已满', null]);
    expect(ipc.callsOf('check_storage')).toHaveLength(3);
  });

  it('keeps the last known state when the question fails or there is no desktop', async () => {
    setStorageProblem('岚笺无法保存数据：只读');
    expect(await checkStorage()).toBe('岚笺无法保存数据：只读');
    ipc = installFakeIpc();
    ipc.handlers.check_storage = () => {
      throw new Error('Command check_storage not found');
    };
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await checkStorage()).toBe('岚笺无法保存数据：只读');
  });

  it('takes only a text as a problem', () => {
    for (const value of [undefined, 0, '', {}, null]) {
      setStorageProblem('x');
      setStorageProblem(value);
      expect(storageProblem()).toBeNull();
    }
  });

  it('keeps the start-up notice the native side hands out once until it is dismissed, through a reload', async () => {
    ipc = installFakeIpc();
    const notices: unknown[] = ['本地数据已损坏，无法读取：原文件已原样另存到 /data/localstorage-damaged-1', null];
    ipc.handlers.take_storage_notice = () => notices.shift() ?? null;
    let told = 0;
    const stop = subscribeStorageProblem(() => told++);
    expect(await takeStorageStartNotice()).toMatch(/^本地数据已损坏/);
    // A reload: the native side has nothing new, the kept notice stays.
    expect(await takeStorageStartNotice()).toMatch(/^本地数据已损坏/);
    expect(told).toBe(1);
    dismissStorageStartNotice();
    expect(storageStartNotice()).toBeNull();
    expect(told).toBe(2);
    expect(await takeStorageStartNotice()).toBeNull();
    stop();
  });

  it('takes no notice from a non-text answer or a failed question', async () => {
    ipc = installFakeIpc();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    for (const handler of [() => 42, () => ({ text: 'x' }), () => '', () => { throw new Error('Command take_storage_notice not found'); }]) {
      ipc.handlers.take_storage_notice = handler;
      expect(await takeStorageStartNotice()).toBeNull();
    }
  });
});
