import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { aiApi } from '../api/aiApi';
import { EnergySettings } from './EnergySettings';
import { ENERGY_PRESETS, highEnergyCount, presetSlots } from './presets';

const originalApi = { ...aiApi };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const rows = () => screen.getAllByTestId('energy-slot').map((r) => r.textContent);
const chosen = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  Object.assign(aiApi, originalApi);
  vi.restoreAllMocks();
});

describe('energy presets', () => {
  it('has the three day types with their slots', () => {
    expect(ENERGY_PRESETS.map((p) => p.label)).toEqual(['晨型人', '通用型', '夜型人']);
    expect(presetSlots('night_owl').map((s) => `${s.level} ${s.start}-${s.end} ${s.color}`)).toEqual([
      'L4 10:00-12:00 #FF4D4F',
      'L4 20:00-23:00 #FF4D4F',
      'L3 14:00-18:00 #1890FF',
      'L2 09:00-10:00 #52C41A',
    ]);
    expect(['early_bird', 'intermediate', 'night_owl'].map((c) => highEnergyCount(c as never))).toEqual([1, 1, 2]);
  });
});

describe('EnergySettings', () => {
  it('shows the defaults until the service answers, then its stored choice', async () => {
    const load = deferred<unknown>();
    aiApi.getPreferences = vi.fn(() => load.promise as never);
    render(<EnergySettings />);
    expect(chosen()).toEqual(['通用型高能 1 段']);
    expect(rows()).toHaveLength(3);
    await act(async () => load.resolve({ success: true, data: { chronotype: 'night_owl', energySlots: presetSlots('night_owl') } }));
    expect(chosen()).toEqual(['夜型人高能 2 段']);
    expect(rows()).toHaveLength(4);
  });

  it('a chronotype without slots changes the button only', async () => {
    aiApi.getPreferences = vi.fn(async () => ({ success: true, data: { chronotype: 'early_bird' } }) as never);
    render(<EnergySettings />);
    await act(async () => undefined);
    expect(chosen()).toEqual(['晨型人高能 1 段']);
    expect(rows()[0]).toBe('L409:00 - 11:30');
  });

  it('a late answer does not overwrite the user\'s choice', async () => {
    const load = deferred<unknown>();
    aiApi.getPreferences = vi.fn(() => load.promise as never);
    render(<EnergySettings />);
    fireEvent.click(screen.getByTestId('chronotype-night_owl'));
    await act(async () => load.resolve({ success: true, data: { chronotype: 'early_bird' } }));
    expect(chosen()).toEqual(['夜型人高能 2 段']);
  });

  it.each([
    ['accepted', async () => ({ success: true }), '✓ 已保存'],
    ['refused', async () => ({ success: false }), '保存失败'],
    ['failed', async () => Promise.reject(new Error('Network error')), '保存失败'],
  ])('a save that is %s', async (_name, answer, mark) => {
    aiApi.getPreferences = vi.fn(async () => ({ success: false }) as never);
    aiApi.updatePreferences = vi.fn(answer) as unknown as typeof aiApi.updatePreferences;
    render(<EnergySettings />);
    fireEvent.click(screen.getByTestId('chronotype-night_owl'));
    await act(async () => fireEvent.click(screen.getByTestId('energy-save')));
    expect(aiApi.updatePreferences).toHaveBeenCalledWith({ chronotype: 'night_owl', energySlots: presetSlots('night_owl') });
    expect(screen.getByTestId('energy-settings').textContent).toContain(mark);
    expect(screen.getByTestId('energy-save').textContent).toBe('保存设置');
    if (mark !== '✓ 已保存') expect(screen.queryByText('✓ 已保存')).toBeNull();
  });
});
