// Traces off the page's thread, one picture at a time, so that the page stays
// responsive: {id, bytes, options} in; {id, progress}, then {id, svg} or {id, error} out.
import { trace } from './arvelin.mjs';

self.onmessage = async (event) => {
  const { id, bytes, options } = event.data;
  try {
    const svg = await trace(bytes, {
      ...options,
      onProgress: (progress) => self.postMessage({ id, progress }),
    });
    self.postMessage({ id, svg });
  } catch (e) {
    self.postMessage({ id, error: { code: e.code ?? 'Other', message: e.message ?? String(e) } });
  }
};
