// Plays a movie in headless Chromium and prints what the browser saw, as one
// line of JSON on standard output:
//   node play_movie.mjs MOVIE REQUEST_JSON
// REQUEST_JSON: {"times": [seconds...], "rects": [[x, y, w, h], ...], "playPast": seconds}
// The movie is served from a local HTTP server (with byte ranges, as a web
// server would) to a page whose <video> element loads it. The result holds
// the picture size and duration, how far playback got with how much sound
// decoded, and for each time the share of each colour class in each rect of
// a frame drawn to a canvas.
import { spawn } from 'node:child_process';
import { createReadStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';

const [moviePath, requestText] = process.argv.slice(2);
const request = JSON.parse(requestText || '{}');
const deadline = setTimeout(() => fail('timed out'), 120000);

let browser = null;
let profile = null;
let server = null;

// Ends the browser: asked to close through DevTools (so that its helper
// processes end with it), then its whole process group is killed; waits until
// it is gone, as it writes its profile to the last moment, then removes the
// profile. Trouble here is reported but does not change the result.
let closeBrowser = null;
async function cleanUp() {
  clearTimeout(deadline);
  if (browser && browser.exitCode === null && browser.signalCode === null) {
    const gone = new Promise((resolve) => browser.once('exit', resolve));
    if (closeBrowser) closeBrowser().catch(() => {});
    const patience = setTimeout(() => {
      try { process.kill(-browser.pid, 'SIGKILL'); } catch (e) { /* already gone */ }
    }, 5000);
    await gone;
    clearTimeout(patience);
  }
  if (browser) {
    try { process.kill(-browser.pid, 'SIGKILL'); } catch (e) { /* no helper left */ }
  }
  if (server) server.close();
  try {
    if (profile) rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (e) {
    process.stderr.write(`profile not removed: ${e}\n`);
  }
}

async function fail(message) {
  process.stdout.write(JSON.stringify({ error: message }) + '\n');
  await cleanUp();
  process.exit(1);
}

// The page: everything happens in this function, run in the browser.
async function watch(request) {
  const classify = (r, g, b) => {
    if (r < 60 && g < 60 && b < 60) return 'black';
    if (r > 190 && g > 190 && b > 190) return 'white';
    if (r > 150 && g < 100 && b < 100) return 'red';
    if (g > 150 && r < 100 && b < 100) return 'green';
    if (b > 150 && r < 100 && g < 100) return 'blue';
    return 'other';
  };
  const video = document.createElement('video');
  video.preload = 'auto';
  document.body.appendChild(video);
  const once = (name) => new Promise((resolve, reject) => {
    video.addEventListener(name, resolve, { once: true });
    video.addEventListener('error', () => reject(new Error('media error ' + (video.error && video.error.code))), { once: true });
  });
  const loaded = once('loadedmetadata');
  video.src = '/movie.mp4';
  await loaded;
  const result = { width: video.videoWidth, height: video.videoHeight, duration: video.duration };

  await video.play();
  const started = performance.now();
  while (video.currentTime < request.playPast && performance.now() - started < 30000)
    await new Promise((r) => setTimeout(r, 50));
  video.pause();
  result.playedTo = video.currentTime;
  result.audioBytes = video.webkitAudioDecodedByteCount;
  result.videoBytes = video.webkitVideoDecodedByteCount;

  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  result.frames = [];
  for (const time of request.times) {
    const seeked = once('seeked');
    video.currentTime = time;
    await seeked;
    context.drawImage(video, 0, 0);
    const rects = [];
    for (const [x, y, w, h] of request.rects) {
      const data = context.getImageData(x, y, w, h).data;
      const counts = {};
      for (let i = 0; i < data.length; i += 4) {
        const c = classify(data[i], data[i + 1], data[i + 2]);
        counts[c] = (counts[c] || 0) + 1;
      }
      const total = data.length / 4;
      for (const c of Object.keys(counts)) counts[c] /= total;
      rects.push(counts);
    }
    result.frames.push({ time, rects });
  }
  return result;
}

// A local web server for the page and the movie, with byte ranges.
function serve() {
  const size = statSync(moviePath).size;
  server = createServer((req, res) => {
    if (req.url === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><html><body></body></html>');
      return;
    }
    if (req.url !== '/movie.mp4') {
      res.writeHead(404);
      res.end();
      return;
    }
    const range = /bytes=(\d*)-(\d*)/.exec(req.headers.range || '');
    let start = 0;
    let end = size - 1;
    if (range) {
      if (range[1]) start = Number(range[1]);
      if (range[2]) end = Math.min(end, Number(range[2]));
      res.writeHead(206, {
        'Content-Type': 'video/mp4',
        'Accept-Ranges': 'bytes',
        'Content-Range': `bytes ${start}-${end}/${size}`,
        'Content-Length': end - start + 1,
      });
    } else {
      res.writeHead(200, { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': size });
    }
    createReadStream(moviePath, { start, end }).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Chromium with the flags a closed machine needs, a fresh profile, and its
// DevTools endpoint read from its own announcement.
function launch() {
  profile = mkdtempSync(join(tmpdir(), 'lumo-chromium-'));
  browser = spawn(process.env.CHROMIUM || '/usr/bin/chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required', '--mute-audio',
    `--user-data-dir=${profile}`, '--remote-debugging-port=0', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe'], detached: true }); // its own process group, helpers included
  return new Promise((resolve, reject) => {
    let text = '';
    browser.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(text);
      if (m) resolve(m[1]);
    });
    browser.on('exit', (code) => reject(new Error(`chromium ended with ${code}: ${text.slice(-2000)}`)));
  });
}

function devtools(url) {
  const socket = new WebSocket(url);
  let nextId = 1;
  const pending = new Map();
  socket.on('message', (text) => {
    const message = JSON.parse(text);
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    if (message.error) waiter.reject(new Error(JSON.stringify(message.error)));
    else waiter.resolve(message.result);
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, method, params, sessionId }));
  });
  return new Promise((resolve, reject) => {
    socket.on('open', () => resolve(send));
    socket.on('error', reject);
  });
}

try {
  const port = await serve();
  const send = await devtools(await launch());
  closeBrowser = () => send('Browser.close');
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Page.enable', {}, sessionId);
  await send('Page.navigate', { url: `http://127.0.0.1:${port}/` }, sessionId);
  // The page is empty: wait until its document is there.
  for (let i = 0; i < 100; i++) {
    const ready = await send('Runtime.evaluate', { expression: 'document.readyState', returnByValue: true }, sessionId);
    if (ready.result.value === 'complete') break;
    await new Promise((r) => setTimeout(r, 50));
  }
  const evaluation = await send('Runtime.evaluate', {
    expression: `(${watch.toString()})(${JSON.stringify(request)})`,
    awaitPromise: true,
    returnByValue: true,
  }, sessionId);
  if (evaluation.exceptionDetails)
    await fail(evaluation.exceptionDetails.exception ? evaluation.exceptionDetails.exception.description : evaluation.exceptionDetails.text);
  process.stdout.write(JSON.stringify(evaluation.result.value) + '\n');
  await cleanUp();
  process.exit(0);
} catch (e) {
  await fail(String(e && e.stack ? e.stack : e));
}
