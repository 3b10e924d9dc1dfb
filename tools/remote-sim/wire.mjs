// The line protocol as the server speaks it: LF-framed JSON lines from the client,
// CR LF lines with \u-escaped text towards it, and the binary row-identifier lists.

export const MAX_LINE = 16384;

// Splits a byte stream into lines at LF, dropping a CR before it. A line that grows
// past MAX_LINE without its LF is reported once and skipped up to its LF.
export class LineSplitter {
  constructor(onLine, onOverlong) {
    this.onLine = onLine;
    this.onOverlong = onOverlong;
    this.parts = [];
    this.length = 0;
    this.skipping = false;
  }

  push(chunk) {
    let start = 0;
    while (start < chunk.length) {
      const lf = chunk.indexOf(0x0a, start);
      const end = lf < 0 ? chunk.length : lf;
      if (!this.skipping) {
        this.parts.push(chunk.subarray(start, end));
        this.length += end - start;
        if (this.length > MAX_LINE) {
          this.onOverlong(this.length);
          this.parts = [];
          this.length = 0;
          this.skipping = true;
        }
      }
      if (lf < 0) return;
      if (this.skipping) {
        this.skipping = false;
      } else {
        let line = Buffer.concat(this.parts);
        if (line.length && line[line.length - 1] === 0x0d) line = line.subarray(0, line.length - 1);
        this.parts = [];
        this.length = 0;
        this.onLine(line);
      }
      start = lf + 1;
    }
  }
}

// Compact JSON with every character above U+007F as a \u escape, so the line is ASCII.
export function jsonText(message) {
  return JSON.stringify(message).replace(
      /[\u0080-\uffff]/g,
      (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
}

export function encodeLine(message) { return Buffer.from(`${jsonText(message)}\r\n`, 'latin1'); }

const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;

// A wide number: a decimal integer in a JSON string (a JSON number is accepted too).
export function readWide(value) {
  const text = typeof value === 'number' ? String(value) :
      typeof value === 'string'          ? value.trim() :
                                           '';
  if (!/^[-+]?\d+$/.test(text)) return 0n;
  const n = BigInt(text);
  return n < INT64_MIN || n > INT64_MAX ? 0n : n;
}

export function readSmall(value) {
  return Number.isInteger(value) && value >= -(2 ** 31) && value < 2 ** 31 ? value : 0;
}

export function readFlag(value) { return value === true || value === 1; }

// Row-identifier list: count, revision, then per presentation its row, revision,
// slide count, slide list revision and (row, revision) per slide; little-endian.
export function encodeRowList(list) {
  const size = 12 + list.presentations.reduce((n, p) => n + 28 + 16 * p.slides.length, 0);
  const out = Buffer.alloc(size);
  let at = out.writeInt32LE(list.presentations.length, 0);
  at = out.writeBigInt64LE(list.revision, at);
  for (const pres of list.presentations) {
    at = out.writeBigInt64LE(pres.rowId, at);
    at = out.writeBigInt64LE(pres.revision, at);
    at = out.writeInt32LE(pres.slides.length, at);
    at = out.writeBigInt64LE(pres.slidesRevision, at);
    for (const slide of pres.slides) {
      at = out.writeBigInt64LE(slide.rowId, at);
      at = out.writeBigInt64LE(slide.revision, at);
    }
  }
  return out;
}
