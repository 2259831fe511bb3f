// The part of lunar-javascript that the lunar table's generator and its test use.
declare module 'lunar-javascript' {
  export interface Lunar {
    getDay(): number;
    getDayInChinese(): string;
    getMonthInChinese(): string;
  }
  export const Solar: {
    fromYmd(year: number, month: number, day: number): { getLunar(): Lunar };
  };
}
