// The page: pictures dropped or chosen are traced in a worker with the controls'
// options; each result is shown beside its input and can be downloaded, alone or with
// the others in a zip archive. Every picture is read and traced here, on this computer.
import { storedZip, uniqueName } from './zip.mjs';

const $ = (id) => document.getElementById(id);
const form = $('controls');
const results = $('results');
const template = $('result-template');
const progressBar = $('progress');
const status = $('status');
const zoom = $('zoom');

// Every picture of the page, in the order given.
const items = [];
let nextJob = 1;
// The job each item's current trace runs as; older jobs' answers are dropped.
const jobs = new Map();
// A retrace waiting for the controls to settle.
let retraceTimer = 0;

let worker = null;
function startWorker() {
  worker = new Worker(new URL('worker.mjs', import.meta.url), { type: 'module' });
  worker.onmessage = (event) => answer(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    // The worker itself failed (its script or the module could not load): every
    // picture waiting for it fails with the reason, and a new worker serves the next.
    const reason = event.message || 'the tracer could not be started';
    for (const [id, item] of jobs) fail(item, id, { message: reason });
    worker.terminate();
    worker = null;
  };
}

function currentOptions() {
  const f = form.elements;
  const mode = f.mode.value;
  const whole = (input, fallback) => {
    const v = Number(input.value);
    return input.value !== '' && Number.isInteger(v) ? v : fallback;
  };
  const real = (input, fallback) => {
    const v = Number(input.value);
    return input.value !== '' && Number.isFinite(v) ? v : fallback;
  };
  return {
    turdsize: whole(f.turdsize, 2),
    turnpolicy: f.turnpolicy.value,
    alphamax: real(f.alphamax, 1),
    opticurve: f.opticurve.checked,
    opttolerance: real(f.opttolerance, 0.2),
    blacklevel: real(f.blacklevel, 0.5),
    color: mode === 'color' || mode === 'faithful',
    faithful: mode === 'faithful',
    centerline: mode === 'centerline',
    forceBlack: f.forceBlack.checked,
    bgDilation: whole(f.bgDilation, -1),
  };
}

// The tool's command line for the same options.
function commandLine(o) {
  const policies = ['black', 'white', 'left', 'right', 'minority', 'majority', 'random'];
  const words = ['arvelin'];
  if (o.faithful) words.push('-F');
  else if (o.color) words.push('-C');
  else if (o.centerline) words.push('-L');
  if (o.turdsize !== 2) words.push('-t', o.turdsize);
  if (o.turnpolicy !== 'minority') words.push('-z', policies.indexOf(o.turnpolicy));
  if (o.alphamax !== 1) words.push('-a', o.alphamax);
  if (!o.opticurve) words.push('-n');
  if (o.opttolerance !== 0.2) words.push('-O', o.opttolerance);
  if (o.blacklevel !== 0.5 && !o.faithful) words.push('-k', o.blacklevel);
  if (o.color && !o.faithful) {
    if (o.forceBlack) words.push('-K');
    if (o.bgDilation !== -1) words.push('-b', o.bgDilation);
  }
  words.push('FILE');
  return words.join(' ');
}

function showControls() {
  const o = currentOptions();
  $('colour-options').disabled = !o.color || o.faithful;
  form.elements.blacklevel.disabled = o.faithful;
  form.elements.opttolerance.disabled = !o.opticurve;
  $('command').textContent = commandLine(o);
}

function svgName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return `${dot > 0 ? fileName.slice(0, dot) : fileName}.svg`;
}

function addFiles(files) {
  for (const file of files) {
    const node = template.content.firstElementChild.cloneNode(true);
    const item = { file, node, svg: null, url: null, inputUrl: URL.createObjectURL(file) };
    node.querySelector('.name').textContent = file.name;
    const input = node.querySelector('img.input');
    input.onload = () => applyZoom(item);
    input.onerror = () => input.replaceWith(document.createTextNode('(no preview)'));
    input.src = item.inputUrl;
    node.querySelector('img.output').onload = () => applyZoom(item);
    results.append(node);
    items.push(item);
    traceItem(item);
  }
  $('clear').disabled = items.length === 0;
}

async function traceItem(item) {
  const id = nextJob++;
  for (const [old, other] of jobs) if (other === item) jobs.delete(old);
  jobs.set(id, item);
  item.svg = null;
  item.progress = 0;
  const node = item.node;
  node.querySelector('.error').hidden = true;
  node.querySelector('.download').hidden = true;
  node.querySelector('.size').textContent = '';
  node.querySelector('.item-progress').hidden = false;
  node.querySelector('.item-progress').value = 0;
  node.classList.add('busy');
  showProgress();
  let bytes;
  try {
    bytes = new Uint8Array(await item.file.arrayBuffer());
  } catch (e) {
    fail(item, id, { message: `${item.file.name} could not be read: ${e.message}` });
    return;
  }
  if (jobs.get(id) !== item) return;
  if (worker === null) startWorker();
  worker.postMessage({ id, bytes, options: currentOptions() }, [bytes.buffer]);
}

function answer({ id, progress, svg, error }) {
  const item = jobs.get(id);
  if (item === undefined) return;
  if (progress !== undefined) {
    item.progress = progress;
    item.node.querySelector('.item-progress').value = progress;
    showProgress();
  } else if (error !== undefined) {
    fail(item, id, error);
  } else {
    done(item, id, svg);
  }
}

function done(item, id, svg) {
  jobs.delete(id);
  const node = item.node;
  if (item.url) URL.revokeObjectURL(item.url);
  item.svg = new TextEncoder().encode(svg);
  item.url = URL.createObjectURL(new Blob([item.svg], { type: 'image/svg+xml' }));
  node.querySelector('img.output').src = item.url;
  const link = node.querySelector('.download');
  link.href = item.url;
  link.download = svgName(item.file.name);
  link.hidden = false;
  node.querySelector('.size').textContent = `${svgName(item.file.name)}, ${formatSize(item.svg.length)}`;
  node.querySelector('.item-progress').hidden = true;
  node.classList.remove('busy');
  node.classList.add('traced');
  showProgress();
}

function fail(item, id, error) {
  jobs.delete(id);
  const node = item.node;
  const text = node.querySelector('.error');
  text.textContent = `${item.file.name} could not be traced: ${error.message}`;
  text.hidden = false;
  if (item.url) URL.revokeObjectURL(item.url);
  item.url = null;
  item.svg = null;
  node.querySelector('img.output').removeAttribute('src');
  node.querySelector('.item-progress').hidden = true;
  node.classList.remove('busy', 'traced');
  node.classList.add('failed');
  showProgress();
}

function formatSize(n) {
  return n < 1024 ? `${n} bytes` : `${(n / 1024).toFixed(1)} KB`;
}

function showProgress() {
  const pending = [...jobs.values()];
  const traced = items.filter((i) => i.svg !== null).length;
  const failed = items.length - traced - pending.length;
  if (pending.length > 0) {
    const total = items.length;
    const doneShare = total - pending.length + pending.reduce((s, i) => s + i.progress, 0);
    progressBar.hidden = false;
    progressBar.value = doneShare / total;
    status.textContent = `Tracing ${total - pending.length + 1} of ${total}`;
  } else {
    progressBar.hidden = true;
    status.textContent =
      items.length === 0
        ? ''
        : `${traced} traced` + (failed > 0 ? `, ${failed} could not be traced` : '');
  }
  $('download-all').disabled = pending.length > 0 || traced === 0;
  results.setAttribute('aria-busy', String(pending.length > 0 || retraceTimer !== 0));
}

function applyZoom(item) {
  const factor = Number(zoom.value);
  for (const img of item.node.querySelectorAll('img')) {
    if (img.naturalWidth > 0) {
      img.style.width = `${img.naturalWidth * factor}px`;
      img.style.height = `${img.naturalHeight * factor}px`;
    }
  }
}

zoom.addEventListener('input', () => {
  $('zoom-value').textContent = `${Math.round(Number(zoom.value) * 100)}%`;
  items.forEach(applyZoom);
});

form.addEventListener('input', () => {
  showControls();
  clearTimeout(retraceTimer);
  // Typing a number retraces once it is typed, not at every digit.
  retraceTimer = setTimeout(() => {
    retraceTimer = 0;
    items.forEach(traceItem);
    showProgress();
  }, 250);
  showProgress();
});
form.addEventListener('submit', (event) => event.preventDefault());

$('files').addEventListener('change', (event) => {
  addFiles([...event.target.files]);
  event.target.value = '';
});

const drop = $('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  addFiles([...event.dataTransfer.files]);
});
// A file dropped beside the target must not make the browser leave the page for it.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());

$('download-all').addEventListener('click', () => {
  const taken = new Set();
  const files = items
    .filter((i) => i.svg !== null)
    .map((i) => ({ name: uniqueName(svgName(i.file.name), taken), bytes: i.svg }));
  const url = URL.createObjectURL(new Blob([storedZip(files)], { type: 'application/zip' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'arvelin-svg.zip';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
});

$('clear').addEventListener('click', () => {
  jobs.clear();
  for (const item of items) {
    URL.revokeObjectURL(item.inputUrl);
    if (item.url) URL.revokeObjectURL(item.url);
    item.node.remove();
  }
  items.length = 0;
  $('clear').disabled = true;
  showProgress();
});

showControls();
