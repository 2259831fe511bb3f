// The three day types and their energy slots.
import type { Chronotype, EnergySlot, ScheduleLevel } from '../model/types';

export const LEVEL_COLORS: Record<ScheduleLevel, string> = { L4: '#FF4D4F', L3: '#1890FF', L2: '#52C41A' };

const slot = (level: ScheduleLevel, start: string, end: string): EnergySlot => ({ level, start, end, color: LEVEL_COLORS[level] });

export const ENERGY_PRESETS: readonly { chronotype: Chronotype; label: string; slots: readonly EnergySlot[] }[] = [
  {
    chronotype: 'early_bird',
    label: '晨型人',
    slots: [slot('L4', '07:00', '11:00'), slot('L3', '14:00', '17:00'), slot('L2', '20:00', '23:00')],
  },
  {
    chronotype: 'intermediate',
    label: '通用型',
    slots: [slot('L4', '09:00', '11:30'), slot('L3', '11:30', '18:00'), slot('L2', '18:00', '23:00')],
  },
  {
    chronotype: 'night_owl',
    label: '夜型人',
    slots: [slot('L4', '10:00', '12:00'), slot('L4', '20:00', '23:00'), slot('L3', '14:00', '18:00'), slot('L2', '09:00', '10:00')],
  },
];

export function presetSlots(chronotype: Chronotype): EnergySlot[] {
  return (ENERGY_PRESETS.find((p) => p.chronotype === chronotype) ?? ENERGY_PRESETS[1]).slots.map((s) => ({ ...s }));
}

export function highEnergyCount(chronotype: Chronotype): number {
  return presetSlots(chronotype).filter((s) => s.level === 'L4').length;
}
