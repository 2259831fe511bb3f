import { describe, expect, it } from 'vitest';
import { nextVersion } from './version';

describe('nextVersion', () => {
  it.each([
    ['1.0', '1.1'],
    ['1.9', '1.10'],
    ['2.09', '2.10'],
    ['v1.4', 'v1.5'],
    ['1.99999999999999999999', '1.100000000000000000000'],
    // Left as they are: no point, two points, a part after the point that is not all digits.
    ['2', '2'],
    ['1.2.3', '1.2.3'],
    ['1.a', '1.a'],
    ['1.', '1.'],
    ['1.1a', '1.1a'],
    ['1. 2', '1. 2'],
    ['', ''],
  ])('%s becomes %s', (version, next) => {
    expect(nextVersion(version)).toBe(next);
  });
});
