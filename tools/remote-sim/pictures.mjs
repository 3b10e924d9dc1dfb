// Draws the simulated product's pictures: slides, presentation title cards and the
// logo, black and clear output screens, as small JPEGs named by SHA-1 hashes.
import {createHash} from 'node:crypto';
import jpeg from 'jpeg-js';

export const WIDTH = 320;
export const HEIGHT = 180;

// 3×5 block digits, one string per row.
const DIGITS = [
  ['111', '101', '101', '101', '111'],
  ['010', '110', '010', '010', '111'],
  ['111', '001', '111', '100', '111'],
  ['111', '001', '111', '001', '111'],
  ['101', '101', '111', '001', '001'],
  ['111', '100', '111', '001', '111'],
  ['111', '100', '111', '101', '111'],
  ['111', '001', '001', '001', '001'],
  ['111', '101', '111', '101', '111'],
  ['111', '101', '111', '001', '111'],
];

const PALETTE = [
  [38, 84, 160],
  [150, 52, 60],
  [40, 130, 80],
  [140, 100, 30],
  [100, 60, 140],
  [30, 120, 130],
];

class Canvas {
  constructor(colour) {
    this.data = Buffer.alloc(WIDTH * HEIGHT * 4);
    this.fill(0, 0, WIDTH, HEIGHT, colour);
  }

  fill(x, y, w, h, [r, g, b]) {
    const x1 = Math.min(WIDTH, x + w);
    const y1 = Math.min(HEIGHT, y + h);
    for (let row = Math.max(0, y); row < y1; ++row) {
      for (let col = Math.max(0, x); col < x1; ++col) {
        const at = (row * WIDTH + col) * 4;
        this.data[at] = r;
        this.data[at + 1] = g;
        this.data[at + 2] = b;
        this.data[at + 3] = 255;
      }
    }
  }

  // Draws a number in block digits; returns the width used.
  number(value, x, y, block, colour) {
    const text = String(value);
    for (let i = 0; i < text.length; ++i) {
      const glyph = DIGITS[text.charCodeAt(i) - 48];
      for (let row = 0; row < 5; ++row) {
        for (let col = 0; col < 3; ++col) {
          if (glyph[row][col] === '1')
            this.fill(x + (i * 4 + col) * block, y + row * block, block, block, colour);
        }
      }
    }
    return (text.length * 4 - 1) * block;
  }

  centredNumber(value, block, colour) {
    const width = (String(value).length * 4 - 1) * block;
    this.number(
        value, Math.floor((WIDTH - width) / 2), Math.floor((HEIGHT - 5 * block) / 2), block,
        colour);
  }

  encode() {
    return Buffer.from(jpeg.encode({data: this.data, width: WIDTH, height: HEIGHT}, 80).data);
  }
}

const WHITE = [255, 255, 255];
const lighter =
    ([r, g, b]) => [r + (255 - r) / 2, g + (255 - g) / 2, b + (255 - b) / 2].map(Math.round);

export function paletteColour(index) { return PALETTE[index % PALETTE.length]; }

// What a picture shows; equal descriptions give equal bytes and hence equal hashes.
//   { kind: 'slide', presNo, slideNo, builds, shown, edits }
//   { kind: 'title', presNo, edits }
//   { kind: 'logo' } | { kind: 'black' } | { kind: 'clear', presNo }
function draw(d) {
  switch (d.kind) {
    case 'black':
      return new Canvas([0, 0, 0]);
    case 'logo': {
      const c = new Canvas([12, 20, 48]);
      for (let i = 0; i < 40; ++i)
        c.fill(WIDTH / 2 - i, HEIGHT / 2 - 40 + i, 2 * i, 1, [230, 180, 40]);
      for (let i = 0; i < 40; ++i)
        c.fill(WIDTH / 2 - 40 + i, HEIGHT / 2 + i, 80 - 2 * i, 1, [230, 180, 40]);
      return c;
    }
    case 'clear':
      return new Canvas(paletteColour(d.presNo - 1));
    case 'title': {
      const base = paletteColour(d.presNo - 1);
      const c = new Canvas(lighter(base));
      c.fill(8, 8, WIDTH - 16, HEIGHT - 16, base);
      c.centredNumber(d.presNo, 16, WHITE);
      edits(c, d.edits);
      return c;
    }
    case 'slide': {
      const base = paletteColour(d.presNo - 1);
      const c = new Canvas(base);
      c.fill(0, 0, WIDTH, 28, lighter(base));
      c.number(d.presNo, 8, 4, 4, base);
      c.centredNumber(d.slideNo, 14, WHITE);
      for (let b = 0; b < d.builds; ++b) {
        const colour = b < d.shown ? WHITE : lighter(base);
        c.fill(8 + b * 20, HEIGHT - 20, 14, 12, colour);
      }
      edits(c, d.edits);
      return c;
    }
    default:
      throw new Error(`unknown picture kind ${d.kind}`);
  }
}

function edits(c, count) {
  for (let e = 0; e < Math.min(count ?? 0, 12); ++e)
    c.fill(WIDTH - 16 - e * 10, 8, 6, 6, [255, 220, 0]);
}

const cache = new Map();
const byHash = new Map();

// A picture's hash names what it shows, so a status can name the output picture
// without encoding it; the pure-JS encoder takes tens of milliseconds per picture, so
// a picture is encoded only when its bytes are first asked for.
class Picture {
  constructor(description, key) {
    this.description = description;
    this.hash = createHash('sha1').update(`picture ${WIDTH}x${HEIGHT} ${key}`).digest('hex');
    this.encoded = null;
  }

  get bytes() {
    this.encoded ??= draw(this.description).encode();
    return this.encoded;
  }
}

// Returns the picture ({ hash, bytes }) for a description.
export function picture(description) {
  const key = JSON.stringify(description);
  let entry = cache.get(key);
  if (!entry) {
    entry = new Picture(description, key);
    cache.set(key, entry);
    byHash.set(entry.hash, entry);
  }
  return entry;
}

// A picture named earlier, by its hash; undefined when none was.
export function pictureByHash(hash) { return byHash.get(hash); }
