export type ClassValue = string | number | null | undefined | false | Record<string, unknown>;

/** Joins class names: texts and numbers as they are, object keys whose values are truthy. */
export function classNames(...values: ClassValue[]): string {
  const out: string[] = [];
  for (const value of values) {
    if (!value && value !== 0) continue;
    if (typeof value === 'string' || typeof value === 'number') out.push(String(value));
    else if (typeof value === 'object') {
      for (const [key, on] of Object.entries(value)) if (on) out.push(key);
    }
  }
  return out.join(' ');
}
