// The station page: one tab per scale, its live weight from the WebSocket
// stream, its commands, a plot of the last minute and its last weighings.
"use strict";

const HistoryMs = 60000;
const scales = new Map(); // name -> {reading, receivedAt, history: [[t, weight|null]], weighings: []}
let current = null;
let commands = false;
let token = sessionStorage.getItem("gravwedge-token") || "";
let socket = null;

const $ = (id) => document.getElementById(id);

function headers(extra) {
  const h = Object.assign({}, extra || {});
  if (token) h["Authorization"] = "Bearer " + token;
  return h;
}

async function api(path, options) {
  const o = Object.assign({}, options || {});
  o.headers = headers(o.headers);
  const r = await fetch(path, o);
  if (r.status === 401) {
    askToken();
    throw new Error("token required");
  }
  return r;
}

function askToken() {
  $("scale").hidden = true;
  $("tokenForm").hidden = false;
  $("token").focus();
}

$("tokenForm").addEventListener("submit", (e) => {
  e.preventDefault();
  token = $("token").value.trim();
  sessionStorage.setItem("gravwedge-token", token);
  $("tokenForm").hidden = true;
  start();
});

function scale(name) {
  if (!scales.has(name)) scales.set(name, {reading: null, receivedAt: 0, history: [], weighings: []});
  return scales.get(name);
}

function buildTabs(names) {
  const nav = $("tabs");
  nav.textContent = "";
  names.forEach((name, i) => {
    const b = document.createElement("button");
    b.type = "button";
    b.role = "tab";
    b.id = "tab-" + i;
    b.textContent = name;
    b.dataset.scale = name;
    b.setAttribute("aria-controls", "scale");
    b.addEventListener("click", () => select(name));
    b.addEventListener("keydown", (e) => {
      const all = [...nav.querySelectorAll("button")];
      const at = all.indexOf(b);
      let next = null;
      if (e.key === "ArrowRight") next = all[(at + 1) % all.length];
      if (e.key === "ArrowLeft") next = all[(at - 1 + all.length) % all.length];
      if (e.key === "Home") next = all[0];
      if (e.key === "End") next = all[all.length - 1];
      if (next) { e.preventDefault(); next.focus(); select(next.dataset.scale); }
    });
    nav.appendChild(b);
  });
}

function select(name) {
  current = name;
  for (const b of $("tabs").querySelectorAll("button")) {
    const on = b.dataset.scale === name;
    b.setAttribute("aria-selected", on ? "true" : "false");
    b.tabIndex = on ? 0 : -1;
    if (on) $("scale").setAttribute("aria-labelledby", b.id);
  }
  $("scale").hidden = false;
  $("answer").textContent = "";
  show();
  showWeighings();
  draw();
}

const StateWords = {"stable": "stable", "moving": "moving", "no-weight": "no weight"};

function show() {
  const s = current && scales.get(current);
  const r = s && s.reading;
  if (!r) return;
  const w = $("weight");
  w.textContent = r.weight === null ? "–" : r.weightText + " " + (r.unit || "");
  const st = $("state");
  st.className = "state " + r.state;
  st.textContent = StateWords[r.state] || r.state;
  $("reason").textContent = r.weight === null ? r.errorText || r.status : "";
  $("way").textContent = r.way;
  $("status").textContent = r.status + (r.errorNumber ? " (error " + r.errorNumber + ")" : "");
  $("record").textContent = String(r.recordNumber);
  showAge();
  for (const id of ["tare", "zero"]) $(id).disabled = !commands || !r.connected;
}

function showAge() {
  const s = current && scales.get(current);
  const r = s && s.reading;
  if (!r) return;
  $("age").textContent = r.ageMs === null ? "no record yet"
      : ((r.ageMs + Date.now() - s.receivedAt) / 1000).toFixed(1) + " s";
}

function showWeighings() {
  const body = $("weighings").querySelector("tbody");
  body.textContent = "";
  const s = current && scales.get(current);
  if (!s) return;
  for (const w of s.weighings.slice().reverse()) {
    const tr = document.createElement("tr");
    for (const text of [String(w.recordNumber), w.weightText + " " + w.unit + (w.net ? " net" : ""),
                        new Date(w.timeMs).toLocaleTimeString()]) {
      const td = document.createElement("td");
      td.textContent = text;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
}

function onReading(r) {
  const s = scale(r.scale);
  s.reading = r;
  s.receivedAt = Date.now();
  s.history.push([s.receivedAt, r.weight]);
  const old = s.receivedAt - HistoryMs;
  while (s.history.length > 1 && s.history[0][0] < old) s.history.shift();
  if (r.scale === current) { show(); draw(); }
}

function onWeighing(w) {
  const s = scale(w.scale);
  if (s.weighings.some((x) => x.recordNumber === w.recordNumber)) return;
  s.weighings.push(w);
  while (s.weighings.length > 20) s.weighings.shift();
  if (w.scale === current) showWeighings();
}

function draw() {
  const canvas = $("plot");
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || 960;
  const height = canvas.clientHeight || 200;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  const s = current && scales.get(current);
  if (!s) return;
  const now = Date.now();
  const points = s.history.filter((p) => p[0] >= now - HistoryMs);
  const values = points.filter((p) => p[1] !== null).map((p) => p[1]);
  let lo = Math.min(0, ...values), hi = Math.max(0, ...values);
  if (hi - lo < 1e-9) hi = lo + 1;
  const pad = (hi - lo) * 0.1;
  lo -= pad; hi += pad;
  const x = (t) => 40 + (width - 50) * (1 - (now - t) / HistoryMs);
  const y = (v) => 10 + (height - 30) * (1 - (v - lo) / (hi - lo));
  g.strokeStyle = "#d5d9df"; g.fillStyle = "#555"; g.font = "12px system-ui, sans-serif";
  g.beginPath(); g.moveTo(40, y(0)); g.lineTo(width - 10, y(0)); g.stroke();
  g.fillText(hi.toFixed(2), 2, 14); g.fillText(lo.toFixed(2), 2, height - 22);
  g.fillText("−60 s", 40, height - 4); g.fillText("now", width - 36, height - 4);
  g.strokeStyle = "#1f5fbf"; g.lineWidth = 2;
  g.beginPath();
  let drawing = false;
  for (const [t, v] of points) {
    if (v === null) { drawing = false; continue; }
    if (drawing) g.lineTo(x(t), y(v)); else g.moveTo(x(t), y(v));
    drawing = true;
  }
  g.stroke();
}

async function send(command) {
  const name = current;
  $("answer").textContent = command + "…";
  try {
    const r = await api("/api/v1/scales/" + encodeURIComponent(name) + "/" + command, {method: "POST"});
    const body = await r.json();
    $("answer").textContent = body.outcome === "accepted" ? command + ": done"
        : command + ": " + (body.error ? body.error.text : "failed");
  } catch (e) {
    $("answer").textContent = command + ": " + e.message;
  }
}
$("tare").addEventListener("click", () => send("tare"));
$("zero").addEventListener("click", () => send("zero"));

function connect() {
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/v1/ws";
  socket = new WebSocket(url);
  $("link").textContent = "connecting…";
  socket.onopen = () => {
    if (token) socket.send(JSON.stringify({type: "auth", token}));
    socket.send(JSON.stringify({type: "subscribe"}));
  };
  socket.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.type === "hello") { commands = m.commands; $("commands").hidden = !commands; }
    else if (m.type === "subscribed") $("link").textContent = "live";
    else if (m.type === "reading") onReading(m);
    else if (m.type === "weighing") onWeighing(m);
  };
  socket.onclose = () => {
    $("link").textContent = "no connection to gravwedge; trying again…";
    setTimeout(connect, 2000);
  };
}

async function start() {
  try {
    const r = await api("/api/v1/scales");
    const body = await r.json();
    commands = body.commands;
    $("commands").hidden = !commands;
    const names = body.scales.map((s) => s.scale);
    for (const s of body.scales) onReading(s);
    buildTabs(names);
    for (const name of names) {
      api("/api/v1/scales/" + encodeURIComponent(name) + "/weighings")
        .then((x) => x.json())
        .then((b) => { for (const w of b.weighings) onWeighing(w); });
    }
    if (names.length) select(names[0]);
    connect();
  } catch (e) {
    $("link").textContent = e.message;
  }
}

setInterval(() => { showAge(); draw(); }, 500);
window.addEventListener("resize", draw);
start();
