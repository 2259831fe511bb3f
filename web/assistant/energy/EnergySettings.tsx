// The settings section where the user tells the assistant their day type.
import { useEffect, useRef, useState } from 'react';
import { classNames } from '../../foundation/ui/classNames';
import { aiApi } from '../api/aiApi';
import { isRecord, normalizePreferences } from '../model/normalize';
import type { Chronotype, EnergySlot } from '../model/types';
import { ENERGY_PRESETS, highEnergyCount, presetSlots } from './presets';

export const SAVED_MARK_MS = 2000;

type SaveState = 'idle' | 'saved' | 'failed';

export function EnergySettings() {
  const [chronotype, setChronotype] = useState<Chronotype>('intermediate');
  const [slots, setSlots] = useState<EnergySlot[]>(() => presetSlots('intermediate'));
  const [saving, setSaving] = useState(false);
  const [saveState, setSaveState] = useState<SaveState>('idle');
  // Once the user has chosen or saved, a late answer of the first read is ignored.
  const touched = useRef(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    let live = true;
    aiApi
      .getPreferences()
      .then((answer) => {
        if (!live || touched.current || !isRecord(answer) || answer.success !== true || !answer.data) return;
        const prefs = normalizePreferences(answer.data);
        if (prefs.chronotype) setChronotype(prefs.chronotype);
        if (prefs.energySlots) setSlots(prefs.energySlots);
      })
      .catch((error: unknown) => console.error('[EnergySettings] load preferences failed:', error));
    return () => {
      live = false;
      clearTimeout(savedTimer.current);
    };
  }, []);

  const choose = (type: Chronotype) => {
    touched.current = true;
    setChronotype(type);
    setSlots(presetSlots(type));
    setSaveState('idle');
  };

  const save = async () => {
    if (saving) return;
    touched.current = true;
    setSaving(true);
    setSaveState('idle');
    clearTimeout(savedTimer.current);
    try {
      const answer = await aiApi.updatePreferences({ chronotype, energySlots: slots });
      if (!isRecord(answer) || answer.success !== true) throw new Error('preferences refused');
      setSaveState('saved');
      savedTimer.current = setTimeout(() => setSaveState((s) => (s === 'saved' ? 'idle' : s)), SAVED_MARK_MS);
    } catch (error) {
      console.error('[EnergySettings] save preferences failed:', error);
      setSaveState('failed');
    } finally {
      setSaving(false);
    }
  };

  return (
    <section data-testid="energy-settings" className="space-y-4">
      <div>
        <h2 className="text-lg font-semibold text-slate-800 dark:text-slate-100">精力时段设置</h2>
        <p className="mt-1 text-sm text-slate-500">告诉 AI 你一天中精力最好的时段，排程建议会更贴合你的生物钟</p>
      </div>
      <div>
        <p className="text-sm font-medium text-slate-600 dark:text-slate-300 mb-2">选择你的类型</p>
        <div className="grid grid-cols-3 gap-3">
          {ENERGY_PRESETS.map((p) => {
            const chosen = p.chronotype === chronotype;
            return (
              <button
                key={p.chronotype}
                type="button"
                data-testid={`chronotype-${p.chronotype}`}
                aria-pressed={chosen}
                onClick={() => choose(p.chronotype)}
                className={classNames(
                  'rounded-xl border-2 px-3 py-3 text-center transition-colors',
                  chosen
                    ? 'border-primary-500 bg-primary-50 dark:bg-primary-900/20'
                    : 'border-slate-200 dark:border-slate-700 hover:border-primary-300',
                )}
              >
                <span className="block text-sm font-medium text-slate-700 dark:text-slate-200">{p.label}</span>
                <span className="block mt-1 text-xs text-slate-500">{`高能 ${highEnergyCount(p.chronotype)} 段`}</span>
              </button>
            );
          })}
        </div>
      </div>
      <div>
        <p className="text-sm font-medium text-slate-600 dark:text-slate-300 mb-2">当前时段分布</p>
        <ul data-testid="energy-slots" className="space-y-1.5">
          {slots.map((s, i) => (
            <li key={i} data-testid="energy-slot" className="flex items-center gap-2 text-sm text-slate-600 dark:text-slate-300">
              <span className="w-2.5 h-2.5 rounded-full" style={{ backgroundColor: s.color }} />
              <span className="w-8 font-medium">{s.level}</span>
              <span>{`${s.start} - ${s.end}`}</span>
            </li>
          ))}
        </ul>
      </div>
      <div className="flex items-center gap-3">
        <button
          type="button"
          data-testid="energy-save"
          disabled={saving}
          onClick={() => void save()}
          className="h-9 px-4 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium disabled:opacity-50"
        >
          {saving ? '保存中...' : '保存设置'}
        </button>
        {saveState === 'saved' && <span data-testid="energy-saved" className="text-sm text-green-600">✓ 已保存</span>}
        {saveState === 'failed' && <span data-testid="energy-save-failed" className="text-sm text-red-500">保存失败</span>}
      </div>
    </section>
  );
}
