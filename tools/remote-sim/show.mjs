// The simulated product's content and live state: a schedule of presentations with
// slides, the live copy of the presentation on the output, and the output flags.
// Row identifiers and revisions are BigInts beyond 2^53, so a client that loses
// 64-bit precision shows it at once.
import {picture} from './pictures.mjs';

export const REC_SCHEDULE = 0;
export const REC_LIVE = 1;

const SCHEDULE = [
  {title: 'Welcome', slides: [['Welcome', 0], ['Agenda', 2], ['Introductions', 0]]},
  // Non-ASCII titles travel as \u escapes.
  {title: 'Café songs', slides: [['Verse 1', 0], ['Chorus', 1], ['Verse 2', 0], ['Grüße', 0]]},
  {title: 'Closing', slides: [['Thank you', 0], ['Next week', 0]]},
];

export class Show {
  constructor() {
    this.nextRowId = 0x0100_0000_0000_0001n;
    this.nextRevision = 0x2000_0000_0000_0001n;
    this.schedule = {revision: this.revision(), presentations: []};
    SCHEDULE.forEach((p, i) => {
      const pres = this.presentation(i + 1, p.title);
      for (const [title, builds] of p.slides) pres.slides.push(this.slide(title, builds));
      this.schedule.presentations.push(pres);
    });
    this.state = {
      presIndex: 0,
      slideIndex: 0,
      build: 0,
      recType: REC_SCHEDULE,
      logo: false,
      black: false,
      clear: false,
      media: 'paused',
      viewOnly: false,
    };
    this.live = this.liveCopy(0);
  }

  revision() { return this.nextRevision++; }

  rowId() { return this.nextRowId++; }

  presentation(number, title) {
    return {
      rowId: this.rowId(),
      revision: this.revision(),
      slidesRevision: this.revision(),
      number,
      title,
      baseTitle: title,
      content: `Presentation ${number}`,
      edits: 0,
      labelBk: 0xff204080n + BigInt(number),
      labelTx: 0xffffffffn,
      slides: [],
    };
  }

  slide(title, builds) {
    return {
      rowId: this.rowId(),
      revision: this.revision(),
      title,
      baseTitle: title,
      content: `${title}\nsecond line`,
      builds,
      edits: 0,
      labelBk: 0xff303030n,
      labelTx: 0xffffff00n,
    };
  }

  // The presentation now live, with row identifiers of its own.
  liveCopy(presIndex) {
    const src = this.schedule.presentations[presIndex];
    const pres =
        {...src, rowId: this.rowId(), revision: this.revision(), slidesRevision: this.revision()};
    pres.slides = src.slides.map((s) => ({...s, rowId: this.rowId()}));
    return {revision: this.revision(), presentations: [pres]};
  }

  get currentPresentation() { return this.schedule.presentations[this.state.presIndex]; }

  get liveSlides() { return this.live.presentations[0].slides; }

  // The current record as the status reports it.
  record() {
    const s = this.state;
    if (s.recType === REC_SCHEDULE) {
      const pres = this.currentPresentation;
      return {
        recType: REC_SCHEDULE,
        presRowId: pres.rowId,
        slideRowId: pres.slides[s.slideIndex].rowId,
        presNo: s.presIndex + 1,
        slideNo: s.slideIndex + 1,
      };
    }
    const pres = this.live.presentations[0];
    return {
      recType: REC_LIVE,
      presRowId: pres.rowId,
      slideRowId: pres.slides[s.slideIndex].rowId,
      presNo: 1,
      slideNo: s.slideIndex + 1,
    };
  }

  list(recType) { return recType === REC_SCHEDULE ? this.schedule : this.live; }

  // Finds a presentation row (slideRowId 0) or a slide row; null when unknown.
  findRow(recType, presRowId, slideRowId) {
    const presentations = this.list(recType).presentations;
    const presIndex = presentations.findIndex((p) => p.rowId === presRowId);
    if (presIndex < 0) return null;
    const pres = presentations[presIndex];
    if (slideRowId === 0n) return {pres, presIndex, slide: null, slideIndex: -1};
    const slideIndex = pres.slides.findIndex((s) => s.rowId === slideRowId);
    if (slideIndex < 0) return null;
    return {pres, presIndex, slide: pres.slides[slideIndex], slideIndex};
  }

  rowPicture(row) {
    if (!row.slide) return picture({kind: 'title', presNo: row.pres.number, edits: row.pres.edits});
    const s = row.slide;
    return picture({
      kind: 'slide',
      presNo: row.pres.number,
      slideNo: row.slideIndex + 1,
      builds: s.builds,
      shown: s.builds,
      edits: s.edits,
    });
  }

  // The picture on the output: a fully built slide is the same picture as its row's.
  currentPicture() {
    const s = this.state;
    const pres = this.live.presentations[0];
    if (s.black) return picture({kind: 'black'});
    if (s.logo) return picture({kind: 'logo'});
    if (s.clear) return picture({kind: 'clear', presNo: pres.number});
    const slide = pres.slides[s.slideIndex];
    return picture({
      kind: 'slide',
      presNo: pres.number,
      slideNo: s.slideIndex + 1,
      builds: slide.builds,
      shown: s.build,
      edits: slide.edits,
    });
  }

  // Navigation. Each returns nothing; the caller reports the state afterwards.

  goLive(presIndex, slideIndex, build = 0) {
    if (presIndex !== this.state.presIndex) this.live = this.liveCopy(presIndex);
    Object.assign(this.state, {presIndex, slideIndex, build, recType: REC_SCHEDULE});
  }

  nextSlide() {
    const s = this.state;
    if (s.slideIndex + 1 < this.liveSlides.length) {
      s.slideIndex += 1;
      s.build = 0;
    } else if (s.recType === REC_SCHEDULE && s.presIndex + 1 < this.schedule.presentations.length) {
      this.goLive(s.presIndex + 1, 0);
    }
  }

  prevSlide() {
    const s = this.state;
    if (s.slideIndex > 0) {
      s.slideIndex -= 1;
      s.build = this.liveSlides[s.slideIndex].builds;
    } else if (s.recType === REC_SCHEDULE && s.presIndex > 0) {
      const slides = this.schedule.presentations[s.presIndex - 1].slides;
      this.goLive(s.presIndex - 1, slides.length - 1, slides[slides.length - 1].builds);
    }
  }

  nextBuild() {
    const s = this.state;
    if (s.build < this.liveSlides[s.slideIndex].builds)
      s.build += 1;
    else
      this.nextSlide();
  }

  prevBuild() {
    if (this.state.build > 0)
      this.state.build -= 1;
    else
      this.prevSlide();
  }

  gotoStartSlide() { this.state.build = 0; }

  gotoStartPresentation() {
    this.state.slideIndex = 0;
    this.state.build = 0;
  }

  gotoSlide(number) {
    if (number >= 1 && number <= this.liveSlides.length) {
      this.state.slideIndex = number - 1;
      this.state.build = 0;
    }
  }

  gotoSchedule(number) {
    if (number >= 1 && number <= this.schedule.presentations.length) this.goLive(number - 1, 0);
  }

  media(action) {
    const s = this.state;
    s.media = action === 'Play' ? 'playing' :
        action === 'Pause'      ? 'paused' :
        s.media === 'playing'   ? 'paused' :
                                  'playing';
  }

  // A client's wished status. One that changes logo, black or clear is a screen change
  // only: its record may be older than a step still on its way to the client. One that
  // changes none of them is a jump to the row it names, when that row is known.
  // Logo and black exclude each other; black wins.
  wish({logo, black, clear, recType, presRowId, slideRowId}) {
    const s = this.state;
    const screens = {logo: logo && !black, black, clear};
    if (screens.logo !== s.logo || screens.black !== s.black || screens.clear !== s.clear) {
      Object.assign(s, screens);
      return;
    }
    const row = this.findRow(recType, presRowId, slideRowId);
    if (!row) return;
    const slideIndex = Math.max(0, row.slideIndex);
    if (recType === REC_SCHEDULE)
      this.goLive(row.presIndex, slideIndex);
    else
      Object.assign(s, {recType: REC_LIVE, slideIndex, build: 0});
  }

  // Operator edits. The live copy changes only by liveChange.

  liveChange() {
    const pres = this.live.presentations[0];
    const slide = pres.slides[this.state.slideIndex];
    slide.edits += 1;
    slide.title = `${slide.baseTitle} (live edit ${slide.edits})`;
    slide.revision = this.revision();
    pres.slidesRevision = this.revision();
    pres.revision = this.revision();
    this.live.revision = this.revision();
  }

  // op "edit" retitles a slide; op "addSlide" appends one. Numbers are 1-based and
  // default to the last presentation's first slide.
  scheduleChange({op = 'edit', pres_no: presNo, slide_no: slideNo} = {}) {
    const presentations = this.schedule.presentations;
    const pres = presentations[(presNo ?? presentations.length) - 1];
    if (!pres) throw new Error(`no presentation ${presNo}`);
    if (op === 'addSlide') {
      pres.slides.push(this.slide(`Added ${pres.slides.length + 1}`, 0));
    } else if (op === 'edit') {
      const slide = pres.slides[(slideNo ?? 1) - 1];
      if (!slide) throw new Error(`no slide ${slideNo}`);
      slide.edits += 1;
      slide.title = `${slide.baseTitle} (edit ${slide.edits})`;
      slide.revision = this.revision();
    } else {
      throw new Error(`unknown op ${op}`);
    }
    pres.slidesRevision = this.revision();
    pres.revision = this.revision();
    this.schedule.revision = this.revision();
  }

  // The operator's own changes to the output (setStatus); numbers are 1-based.
  operate({logo, black, clear, pres_no: presNo, slide_no: slideNo, build, rectype}) {
    const s = this.state;
    if (logo !== undefined) s.logo = !!logo;
    if (black !== undefined) s.black = !!black;
    if (clear !== undefined) s.clear = !!clear;
    if (presNo !== undefined) {
      if (!this.schedule.presentations[presNo - 1]) throw new Error(`no presentation ${presNo}`);
      this.goLive(presNo - 1, 0);
    }
    if (slideNo !== undefined) {
      if (!this.liveSlides[slideNo - 1]) throw new Error(`no slide ${slideNo}`);
      s.slideIndex = slideNo - 1;
      s.build = 0;
    }
    if (build !== undefined)
      s.build = Math.max(0, Math.min(build, this.liveSlides[s.slideIndex].builds));
    if (rectype !== undefined) s.recType = rectype === REC_LIVE ? REC_LIVE : REC_SCHEDULE;
  }

  // A plain view of the state for the driver and the demo page; wide numbers as text.
  view() {
    const s = this.state;
    const r = this.record();
    return {
      rectype: r.recType,
      pres_rowid: String(r.presRowId),
      slide_rowid: String(r.slideRowId),
      pres_no: s.presIndex + 1,
      slide_no: s.slideIndex + 1,
      build: s.build,
      title: this.liveSlides[s.slideIndex].title,
      presentation: this.currentPresentation.title,
      logo: s.logo,
      black: s.black,
      clear: s.clear,
      media: s.media,
      permissions: s.viewOnly ? 0 : 1,
      schedulerev: String(this.schedule.revision),
      liverev: String(this.live.revision),
      imagehash: this.currentPicture().hash,
    };
  }

  // Row structure with titles and image hashes, for tests that need the identifiers.
  rows(recType) {
    const list = this.list(recType);
    return {
      revision: String(list.revision),
      presentations: list.presentations.map(
          (pres, presIndex) => ({
            rowid: String(pres.rowId),
            revision: String(pres.revision),
            slides_revision: String(pres.slidesRevision),
            title: pres.title,
            imagehash: this.rowPicture({pres, presIndex, slide: null, slideIndex: -1}).hash,
            slides: pres.slides.map(
                (slide, slideIndex) => ({
                  rowid: String(slide.rowId),
                  revision: String(slide.revision),
                  title: slide.title,
                  builds: slide.builds,
                  imagehash: this.rowPicture({pres, presIndex, slide, slideIndex}).hash,
                })),
          })),
    };
  }
}
