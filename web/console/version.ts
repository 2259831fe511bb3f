// The version text offered for the next legal document.

/**
 * "1.0" → "1.1", "1.9" → "1.10": a text with exactly one point whose part after
 * it is all digits gets that number plus one. Anything else stays as it is.
 */
export function nextVersion(version: string): string {
  const match = /^([^.]*)\.(\d+)$/.exec(version);
  if (!match) return version;
  return `${match[1]}.${(BigInt(match[2]) + 1n).toString()}`;
}
