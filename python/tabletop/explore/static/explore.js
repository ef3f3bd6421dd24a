// The explorer's page: the controls, the address that holds the settings, the requests, the charts.
// Every number shown comes from the server (the exact solver); this script only lays it out.
"use strict";

const META = JSON.parse(document.getElementById("meta").textContent);
const NUMBER_FIELDS = ["base-unit", "balance", "goal", "max-loss", "street-limit"];
const FIELD_NAMES = Object.keys(META.fields);
// Okabe-Ito: distinct for the common kinds of colour blindness.
const COLOURS = ["#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9"];
const RULE_DASHES = ["solid", "dash", "dashdot", "dot", "longdash", "longdashdot"];
// The classic systems' curves: Tol's muted scheme, apart from the colours of Trio Tempo's.
const SYSTEM_COLOURS = ["#332288", "#88CCEE", "#44AA99", "#117733", "#999933", "#DDCC77", "#882255", "#AA4499"];
const GOAL_COLOUR = "#009E73", LOSS_COLOUR = "#D55E00", GREY = "#6E6E6E";
// The fan and the length chart run on to where this share of runs is still going.
const SHOWN_SURVIVAL = 0.005;
// A request that has not answered by then shows its progress.
const PROGRESS_AFTER_MS = 150;
// A new chance curve is asked for once the setting has stayed this long.
const CURVES_AFTER_MS = 300;
const SLIDER_RANGES = {"base-unit": [0.01, 1000], "balance": [10, 1e6], "goal": [1, 1e5], "max-loss": [1, 1e6],
                       "street-limit": [1, 1e5]};
const tab = (crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2));

// --- the settings and the address --------------------------------------------------------------

const defaults = Object.fromEntries(FIELD_NAMES.map(name => [name, META.fields[name].default]));
const state = {series: [], current: 0};

function newSeries(fields) {
  return {fields: {...fields}, result: null, error: null, curves: null, working: null, controllers: {}};
}

function letter(index) { return String.fromCharCode(65 + index); }

// Series 1's fields are named as the command's options; a later series n adds ".n" and names only
// what differs from series 1.
function readAddress() {
  const query = new URLSearchParams(location.search);
  const first = {...defaults};
  for (const name of FIELD_NAMES) if (query.has(name)) first[name] = query.get(name);
  state.series = [newSeries(first)];
  for (let n = 2; n <= META.slots; n++) {
    const names = FIELD_NAMES.filter(name => query.has(`${name}.${n}`));
    if (!names.length) continue;
    const fields = {...first};
    for (const name of names) fields[name] = query.get(`${name}.${n}`);
    state.series.push(newSeries(fields));
  }
  const editing = Number(query.get("edit"));
  state.current = editing >= 1 && editing <= state.series.length ? editing - 1 : 0;
}

function writeAddress() {
  const query = new URLSearchParams();
  const first = state.series[0].fields;
  for (const name of FIELD_NAMES) query.set(name, first[name]);
  state.series.slice(1).forEach((series, index) => {
    const differing = FIELD_NAMES.filter(name => series.fields[name] !== first[name]);
    for (const name of (differing.length ? differing : ["base-unit"])) query.set(`${name}.${index + 2}`, series.fields[name]);
  });
  if (state.current > 0) query.set("edit", String(state.current + 1));
  history.replaceState(null, "", `${location.pathname}?${query}`);
}

// --- sliders: a few round values a decade, from which the text field may differ -----------------

function roundValues([low, high]) {
  const values = [];
  for (let decade = Math.floor(Math.log10(low)); 10 ** decade <= high; decade++) {
    for (const step of [1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9]) {
      const value = Number((step * 10 ** decade).toPrecision(6));
      if (value >= low && value <= high && Math.abs(value * 100 - Math.round(value * 100)) < 1e-9) values.push(value);
    }
  }
  return values;
}

const SLIDER_VALUES = Object.fromEntries(NUMBER_FIELDS.map(name => [name, roundValues(SLIDER_RANGES[name])]));

function sliderIndex(name, text) {
  const values = SLIDER_VALUES[name], value = Number(text);
  if (!Number.isFinite(value) || value <= 0) return 0;
  let best = 0;
  values.forEach((candidate, index) => {
    if (Math.abs(Math.log(candidate / value)) < Math.abs(Math.log(values[best] / value))) best = index;
  });
  return best;
}

// --- the controls --------------------------------------------------------------------------------

const form = document.getElementById("setting");
const rulesMenu = document.getElementById("rules");
for (const rules of META.rules) rulesMenu.add(new Option(rules.label, rules.name));

function ruleSet(name) {
  return META.rules.find(rules => rules.name === String(name).toLowerCase()) || null;
}

function showControls() {
  const fields = state.series[state.current].fields;
  for (const name of NUMBER_FIELDS) {
    const text = document.getElementById(name), slider = document.getElementById(`${name}-range`);
    if (document.activeElement !== text) text.value = fields[name];
    slider.max = String(SLIDER_VALUES[name].length - 1);
    slider.value = String(sliderIndex(name, fields[name]));
  }
  const rules = ruleSet(fields.rules);
  rulesMenu.value = rules ? rules.name : "";
  document.getElementById("rules-description").textContent = rules ? rules.description : "";
  form.querySelector('[data-field="street-limit"]').hidden = rules ? !rules.street_limit : false;
  showSeriesTabs();
  showMessage();
}

function showSeriesTabs() {
  const strip = document.getElementById("series");
  strip.replaceChildren();
  state.series.forEach((series, index) => {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "setting";
    button.setAttribute("role", "tab");
    button.setAttribute("aria-selected", String(index === state.current));
    button.style.setProperty("--colour", COLOURS[index]);
    button.textContent = `setting ${letter(index)}`;
    button.addEventListener("click", () => { state.current = index; writeAddress(); showControls(); });
    strip.append(button);
  });
  if (state.series.length < META.slots) {
    const add = document.createElement("button");
    add.type = "button";
    add.id = "add-setting";
    add.textContent = "+ compare";
    add.title = "add a setting beside these, starting as a copy of the one shown";
    add.addEventListener("click", () => {
      state.series.push(newSeries(state.series[state.current].fields));
      state.current = state.series.length - 1;
      changed(state.current);
    });
    strip.append(add);
  }
  if (state.series.length > 1) {
    const remove = document.createElement("button");
    remove.type = "button";
    remove.id = "remove-setting";
    remove.className = "remove";
    remove.textContent = `× remove ${letter(state.current)}`;
    remove.addEventListener("click", () => {
      clearTimeout(state.series[state.current].curvesTimer);
      for (const controller of Object.values(state.series[state.current].controllers)) controller.abort();
      state.series.splice(state.current, 1);
      state.current = Math.max(0, state.current - 1);
      writeAddress();
      showControls();
      for (let index = 0; index < state.series.length; index++) solve(index);  // the slots moved
    });
    strip.append(remove);
  }
}

function showMessage() {
  const series = state.series[state.current], message = document.getElementById("message");
  for (const name of FIELD_NAMES) document.getElementById(name).removeAttribute("aria-invalid");
  if (!series.error) { message.hidden = true; message.textContent = ""; return; }
  message.hidden = false;
  message.textContent = series.error.text;
  if (series.error.field && document.getElementById(series.error.field)) {
    document.getElementById(series.error.field).setAttribute("aria-invalid", "true");
  }
}

function changed(index) {
  writeAddress();
  showControls();
  solve(index);
}

function setField(name, value) {
  state.series[state.current].fields[name] = value;
  changed(state.current);
}

const typing = {};
for (const name of NUMBER_FIELDS) {
  const text = document.getElementById(name), slider = document.getElementById(`${name}-range`);
  slider.addEventListener("input", () => {
    text.value = String(SLIDER_VALUES[name][Number(slider.value)]);
    setField(name, text.value);
  });
  text.addEventListener("input", () => {
    clearTimeout(typing[name]);
    typing[name] = setTimeout(() => setField(name, text.value.trim()), 250);
  });
  text.addEventListener("change", () => { clearTimeout(typing[name]); setField(name, text.value.trim()); });
}
rulesMenu.addEventListener("change", () => setField("rules", rulesMenu.value));
form.addEventListener("submit", event => event.preventDefault());

// --- requests: a stream of JSON lines, a newer one for the same place cancels the older -------------

// The tab's requests in the order sent: they may reach the server in another.
let requestsSent = 0;

async function stream(path, slot, fields, onProgress, controller) {
  const response = await fetch(path, {
    method: "POST", headers: {"content-type": "application/json"}, signal: controller.signal,
    body: JSON.stringify({tab, slot, order: ++requestsSent, setting: fields}),
  });
  if (!response.ok && !(response.headers.get("content-type") || "").includes("json")) {
    return {error: `the explorer answered ${response.status}: ${(await response.text()).slice(0, 200)}`};
  }
  if ((response.headers.get("content-type") || "").startsWith("application/json")) return response.json();
  const reader = response.body.getReader(), decoder = new TextDecoder();
  let buffered = "", last = null;
  for (;;) {
    const {value, done} = await reader.read();
    if (done) break;
    buffered += decoder.decode(value, {stream: true});
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      const event = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if ("progress" in event) onProgress(event.progress); else last = event;
    }
  }
  return last || {error: "the explorer closed the answer early"};
}

// One kind of request for one series: the older one is aborted, the answer handed to `done`.
async function request(index, kind, path, done) {
  const series = state.series[index];
  if (series.controllers[kind]) series.controllers[kind].abort();
  const controller = new AbortController();
  series.controllers[kind] = controller;
  const started = performance.now();
  const working = {kind, fraction: 0, shown: false};
  const timer = setTimeout(() => { working.shown = true; showWorking(); }, PROGRESS_AFTER_MS);
  series.working = series.working || {};
  series.working[kind] = working;
  try {
    const answer = await stream(path, index, series.fields, fraction => { working.fraction = fraction; showWorking(); },
                                controller);
    if (controller.signal.aborted || answer.cancelled) return;
    done(answer, performance.now() - started);
  } catch (error) {
    if (controller.signal.aborted) return;
    done({error: `no answer from the explorer (${error.message}); is it still running?`});
  } finally {
    clearTimeout(timer);
    if (series.working && series.working[kind] === working) delete series.working[kind];
    if (series.controllers[kind] === controller) delete series.controllers[kind];
    showWorking();
  }
}

// What the chance curve depends on: everything but the base unit and the rule set.
const curveKey = fields => ["balance", "goal", "max-loss", "street-limit"].map(name => fields[name]).join(" ");

// The setting's own figures first; its curve (many solves) only once they are in, so that it never
// delays them, and only when what it depends on changed.
function solve(index) {
  const series = state.series[index];
  clearTimeout(series.curvesTimer);
  if (series.controllers.curves && series.curveKey !== curveKey(series.fields)) series.controllers.curves.abort();
  request(index, "profile", "/api/profile", (answer, elapsed) => {
    if (answer.result) {
      series.result = answer.result;
      series.error = null;
      series.elapsed = elapsed;
    } else {
      series.error = {text: answer.error, field: answer.field || null};
    }
    if (index === state.current) showMessage();
    drawFigures();  // the figures at once; the charts, which take longer, once the frame that shows them is painted
    scheduleDraw();
    const key = curveKey(series.fields);
    if (answer.result && series.curveKey !== key) {
      // While a control moves, the curve's many solves wait for it to rest: the first curve at once,
      // a new one once the setting has stayed CURVES_AFTER_MS.
      series.curvesTimer = setTimeout(() => request(index, "curves", "/api/curves", curves => {
        if (curves.result) series.curveKey = key;
        series.curves = curves.result || null;
        scheduleDraw({curvesOnly: true});
      }), series.curves ? CURVES_AFTER_MS : 0);
    }
  });
}

// Answers that arrive within one frame are drawn once.
// The charts are drawn in a task after the next frame, so that the figures drawn just before are painted
// first rather than after the charts.
let pendingDraw = null;
function scheduleDraw({curvesOnly = false} = {}) {
  if (pendingDraw) { pendingDraw.curvesOnly = pendingDraw.curvesOnly && curvesOnly; return; }
  pendingDraw = {curvesOnly};
  requestAnimationFrame(() => setTimeout(() => {
    const {curvesOnly: only} = pendingDraw;
    pendingDraw = null;
    if (only) redraw("chart-chance"); else { drawFigures(); draw(); }
  }, 0));
}

function showWorking() {
  const box = document.getElementById("working");
  const shown = state.series.flatMap((series, index) =>
    Object.values(series.working || {}).filter(work => work.shown).map(work => ({...work, index})));
  if (!shown.length) { box.hidden = true; return; }
  box.hidden = false;
  const what = {profile: "solving", curves: "the chance by base unit for"};
  document.getElementById("working-text").textContent =
    shown.map(work => `${what[work.kind]} setting ${letter(work.index)}`).join(", ") + " …";
  document.getElementById("working-progress").value = Math.min(...shown.map(work => work.fraction));
}

// --- the figures -----------------------------------------------------------------------------------

const percent = fraction => `${(100 * fraction).toFixed(2)} %`;
const MONEY = new Intl.NumberFormat("en", {minimumFractionDigits: 2, maximumFractionDigits: 2});
const money = amount => MONEY.format(amount);
const signed = amount => (amount > 0 ? "+" : "") + money(amount);

function duration(hours) {
  return hours < 1 ? `${Math.round(hours * 60)} min` : `${hours.toFixed(1)} h`;
}

const FIGURE_ROWS = [
  ["chance_of_goal", "chance of the goal", percent],
  ["ends_goal", "ends at the goal", percent],
  ["ends_loss_limit", "ends at the loss limit", percent],
  ["ends_street_limit", "ends at the street limit", percent],
  ["expected_net", "expected net", signed],
  ["expected_staked", "expected staked", money],
  ["expected_spins", "expected spins", value => value.toFixed(1)],
  ["p_net_positive", "runs that end with a profit", percent],
  ["loss_95", "95 % of runs lose at most", money],
  ["length_median", "half the runs are over within", (value, figures) =>
    `${value} spins (${duration(figures.length_median_hours)})`],
];

function settingText(fields) {
  const rules = ruleSet(fields.rules);
  const limit = rules && rules.street_limit ? `, street limit ${fields["street-limit"]}` : "";
  return `${rules ? rules.label : fields.rules}: base unit ${fields["base-unit"]}, balance ${fields.balance}, ` +
         `goal ${fields.goal}, loss limit ${fields["max-loss"]}${limit}`;
}

function drawFigures() {
  document.body.dataset.figures = String(Number(document.body.dataset.figures || 0) + 1);
  const head = document.querySelector("#figures thead"), body = document.querySelector("#figures tbody");
  const heading = document.createElement("tr");
  heading.append(Object.assign(document.createElement("th"), {textContent: ""}));
  state.series.forEach((series, index) => {
    const cell = document.createElement("th");
    cell.style.setProperty("--colour", COLOURS[index]);
    cell.append(Object.assign(document.createElement("span"), {className: "long", textContent: "setting "}),
                letter(index));
    cell.title = settingText(series.fields);
    heading.append(cell);
  });
  head.replaceChildren(heading);
  const rows = FIGURE_ROWS.map(([name, label, format]) => {
    const row = document.createElement("tr");
    row.append(Object.assign(document.createElement("td"), {textContent: label}));
    state.series.forEach((series, index) => {
      const cell = document.createElement("td");
      const figures = series.result && series.result.figures;
      cell.dataset.series = String(index);
      cell.dataset.figure = name;
      if (figures && name in figures) {
        cell.dataset.value = String(figures[name]);
        cell.textContent = format(figures[name], figures);
      } else {
        cell.textContent = "–";
      }
      if (series.error) cell.classList.add("stale");
      row.append(cell);
    });
    return row;
  });
  const reasons = document.createElement("tr");
  reasons.append(Object.assign(document.createElement("td"), {textContent: ""}));
  let anyReason = false;
  state.series.forEach(series => {
    const cell = document.createElement("td");
    if (series.error) { cell.className = "reason"; cell.textContent = series.error.text; anyReason = true; }
    reasons.append(cell);
  });
  body.replaceChildren(...rows, ...(anyReason ? [reasons] : []));
}

// --- the charts --------------------------------------------------------------------------------------

const narrow = () => window.matchMedia("(max-width: 800px)").matches;
const config = () => ({displaylogo: false, responsive: true, displayModeBar: narrow() ? false : "hover",
                       modeBarButtonsToRemove: ["select2d", "lasso2d"]});

// The chart keeps the whole width, and its legend is the page's own, below it (see `plot`): long names
// wrap and many settings' entries stay in view, where a legend drawn in the chart would scroll.
function layout(title, x, y, more = {}) {
  const base = {
    title: {text: title, font: {size: 15}, x: 0.02, xanchor: "left"},
    margin: {l: 64, r: 16, t: 40, b: 48}, font: {family: "system-ui, sans-serif", size: 12},
    xaxis: {title: {text: x}, zeroline: false}, yaxis: {title: {text: y}, zeroline: false},
    hovermode: "x unified", paper_bgcolor: "#fff", plot_bgcolor: "#fff", showlegend: false, ...more,
  };
  return narrow() ? {...base, margin: {...base.margin, l: 56, r: 10}} : base;
}

const LINE_STYLES = {solid: "solid", dot: "dotted"};

// Draws a chart with its legend below it as a list that wraps, each entry showing or hiding its trace
// (and the unnamed traces of its group, such as a band's lower edge) on a click.
function plot(id, traces, chartLayout) {
  Plotly.react(id, traces, chartLayout, config());
  const chart = document.getElementById(id);
  let legend = document.getElementById(`${id}-legend`);
  if (!legend) {
    legend = Object.assign(document.createElement("ul"), {id: `${id}-legend`, className: "legend"});
    chart.after(legend);
  }
  legend.replaceChildren(...traces.flatMap((trace, index) => {
    if (trace.showlegend === false || !trace.name) return [];
    const entry = document.createElement("li"), button = document.createElement("button");
    const swatch = document.createElement("span");
    const colour = (trace.marker && trace.marker.color) || trace.line.color;
    if (trace.mode === "markers") swatch.className = "swatch marker";
    else if (trace.fill) swatch.className = "swatch band";
    else swatch.className = "swatch line";
    swatch.style.setProperty("--colour", trace.fill ? trace.fillcolor : colour);
    swatch.style.setProperty("--style", LINE_STYLES[(trace.line && trace.line.dash) || "solid"] || "dashed");
    button.type = "button";
    button.className = "legendtext";
    button.setAttribute("aria-pressed", String(trace.visible !== "legendonly"));
    button.append(swatch, trace.name);
    button.addEventListener("click", () => {
      const shown = button.getAttribute("aria-pressed") !== "true";
      const group = traces.map((other, at) => at).filter(at => at === index || (traces[at].showlegend === false &&
        trace.legendgroup && traces[at].legendgroup === trace.legendgroup));
      Plotly.restyle(chart, {visible: shown ? true : "legendonly"}, group);
      button.setAttribute("aria-pressed", String(shown));
    });
    entry.append(button);
    return [entry];
  }));
}

function rgba(hex, alpha) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${n >> 16},${(n >> 8) & 255},${n & 255},${alpha})`;
}

// The fan runs on to where fewer than SHOWN_SURVIVAL of the runs are still going (the server sends the
// spins drawn, and the survival at each, a little beyond: to the 99th percentile of the length).
function shownSpins(result) {
  const {spins, survival} = result;
  const at = survival.findIndex(share => share < SHOWN_SURVIVAL);
  const last = at < 0 ? spins[spins.length - 1] : spins[at];
  return Math.max(1, last, result.figures.length_median);
}

// The drawn spins of a result up to `last`, and the values of `series` at them.
function upTo(result, last, series) {
  const end = result.spins.findIndex(t => t > last);
  const count = end < 0 ? result.spins.length : end;
  return [result.spins.slice(0, count), series.slice(0, count)];
}

const solved = () => state.series.map((series, index) => ({series, index})).filter(({series}) => series.result);
const charted = solved;
const name = index => state.series.length > 1 ? `${letter(index)}: ` : "";

// The balances of the goal and the loss limit of a setting.
function limitsOf(setting) {
  const start = Number(setting.balance);
  return `${start + Number(setting.goal)} ${start - Number(setting["max-loss"])}`;
}

function drawFan(shown) {
  const traces = [], drawnLimits = new Set();
  const last = Math.max(1, ...shown.map(({series}) => shownSpins(series.result)));
  for (const {series, index} of shown) {
    const result = series.result, colour = COLOURS[index];
    const line = q => upTo(result, last, result.fan.lines[result.fan.quantiles.indexOf(q)]);
    const [spins, median] = line(0.5);
    // Side by side, the bands are lighter, so that one setting's show through another's.
    const alone = shown.length === 1;
    for (const [low, high, alpha] of [[0.05, 0.95, alone ? 0.15 : 0.1], [0.25, 0.75, alone ? 0.35 : 0.22]]) {
      traces.push({x: spins, y: line(low)[1], mode: "lines", line: {width: 0, shape: "hv", color: colour},
                   hoverinfo: "skip", showlegend: false, legendgroup: `s${index}`});
      traces.push({x: spins, y: line(high)[1], mode: "lines", fill: "tonexty", fillcolor: rgba(colour, alpha),
                   line: {width: 0, shape: "hv", color: colour}, hoverinfo: "skip",
                   name: `${name(index)}${100 * low}–${100 * high} % of runs`, legendgroup: `s${index}`});
    }
    traces.push({x: spins, y: median, mode: "lines", line: {width: 2, shape: "hv", color: colour},
                 name: `${name(index)}median run`, legendgroup: `s${index}`, hovertemplate: "%{y:,.2f}"});
    const setting = result.setting, start = Number(setting.balance), ends = [0, last];
    const goal = Number(setting.goal), loss = Number(setting["max-loss"]), limits = limitsOf(setting);
    if (drawnLimits.has(limits)) continue;  // the same lines as an earlier setting's
    drawnLimits.add(limits);
    // Lines every setting shares are named without a setting's letter.
    const whose = shown.every(({series: other}) => limitsOf(other.result.setting) === limits) ? "" : name(index);
    traces.push({x: ends, y: [start + goal, start + goal], mode: "lines", hoverinfo: "skip",
                 line: {color: GOAL_COLOUR, dash: "dash", width: 1.4}, name: `${whose}goal ${signed(goal)}`,
                 legendgroup: `s${index}`});
    traces.push({x: ends, y: [start - loss, start - loss], mode: "lines", hoverinfo: "skip",
                 line: {color: LOSS_COLOUR, dash: "dot", width: 1.4}, name: `${whose}loss limit ${money(-loss)}`,
                 legendgroup: `s${index}`});
  }
  plot("chart-fan", traces, layout("Balance after each spin", "spins played", "balance"));
}

function drawNet(shown) {
  const traces = [];
  for (const {series, index} of shown) {
    const result = series.result, colour = COLOURS[index];
    // One stem a net result (or a bar of them, where there are many), in one trace; both ends of a stem
    // tell what it holds on hover.
    const x = [], y = [], told = [];
    let highest = 0;
    for (const [low, high, chance] of result.net) {
      const at = (low + high) / 2, what = low === high ? `net ${signed(low)}` : `net ${signed(low)} to ${signed(high)}`;
      x.push(at, at, null);
      y.push(0, chance, null);
      told.push(what, what, null);
      highest = Math.max(highest, chance);
    }
    const binned = result.net.some(([low, high]) => low !== high);
    traces.push({x, y, customdata: told, mode: "lines", line: {color: colour, width: binned ? 3 : 1.8},
                 name: `${name(index)}chance of each final net${binned ? " (in bars of equal width)" : ""}`,
                 legendgroup: `s${index}`, hovertemplate: "%{customdata}: %{y:.3%}<extra></extra>"});
    const figures = result.figures;
    for (const [at, dash, label] of [[figures.expected_net, "dash", `expected net ${signed(figures.expected_net)}`],
                                     [-figures.loss_95, "dot", `95 % lose at most ${money(figures.loss_95)}`]]) {
      traces.push({x: [at, at], y: [0, highest], mode: "lines", line: {color: colour, dash, width: 1.6},
                   name: `${name(index)}${label}`, hoverinfo: "skip", legendgroup: `s${index}`});
    }
  }
  plot("chart-net", traces,
       layout("How a run ends, in money", "final net result (final minus starting balance)", "chance",
              {yaxis: {title: {text: "chance"}, tickformat: ".1%", rangemode: "tozero"}, hovermode: "closest"}));
}

function drawSurvival(shown) {
  const traces = [];
  const last = Math.max(1, ...shown.map(({series}) => series.result.spins[series.result.spins.length - 1]));
  let pace = 0;
  for (const {series, index} of shown) {
    const result = series.result;
    pace = result.seconds_per_spin;
    traces.push({x: result.spins, y: result.survival, mode: "lines", line: {shape: "hv", width: 2, color: COLOURS[index]},
                 name: `${name(index)}runs still going`, hovertemplate: "%{y:.2%}"});
    const median = result.figures.length_median;
    traces.push({x: [median, median], y: [0, 1], mode: "lines", hoverinfo: "skip",
                 line: {color: COLOURS[index], dash: "dash", width: 1.2},
                 name: `${name(index)}half the runs over within ${median} spins`});
  }
  const minutes = last * pace < 2 * 3600, unit = minutes ? 60 : 3600;
  // The time axis on top: an invisible trace holds it, spanning the same range in time.
  traces.push({x: [0, last * pace / unit], y: [null, null], xaxis: "x2", showlegend: false, hoverinfo: "skip"});
  plot("chart-survival", traces, layout("How long a run lasts", "spins played", "runs still going", {
    yaxis: {title: {text: "runs still going"}, tickformat: ".0%", range: [0, 1.02]},
    xaxis: {title: {text: "spins played"}, range: [0, last]},
    xaxis2: {title: {text: `${minutes ? "minutes" : "hours"} at the table (${pace} s a spin)`, standoff: 2},
             overlaying: "x", side: "top", range: [0, last * pace / unit], showgrid: false},
    margin: {l: 64, r: 16, t: 70, b: 48}, title: {text: "How long a run lasts", font: {size: 15}, x: 0.02,
                                                     xanchor: "left", y: 0.98, yanchor: "top"},
  }));
}

function drawChanceChart() {
  const traces = [], distinct = new Map();  // settings that share a curve show it once
  state.series.forEach((series, index) => {
    if (series.curves && !distinct.has(series.curveKey)) distinct.set(series.curveKey, {series, index});
  });
  // One set of curves: a colour a rule set, Trio Tempo's bold, the classic systems' thin and dotted.
  // Several: a colour a setting, a line style a rule set of Trio Tempo's, the systems shown on a click
  // of their legend entry.
  const several = distinct.size > 1;
  const notes = [];
  for (const {series, index} of distinct.values()) {
    let own = 0, system = 0;
    for (const curve of series.curves.curves) {
      const look = curve.system
        ? {color: several ? COLOURS[index] : SYSTEM_COLOURS[system % SYSTEM_COLOURS.length], dash: "dot", width: 1.4}
        : {color: several ? COLOURS[index] : COLOURS[own], dash: RULE_DASHES[own], width: own === 0 ? 3.2 : 1.8};
      traces.push({x: curve.base_units, y: curve.chances, mode: "lines", connectgaps: false, line: look,
                   opacity: !curve.system && own === 0 ? 0.65 : 1,
                   visible: curve.system && several ? "legendonly" : true,
                   legendgroup: curve.system ? "systems" : `own${index}`,
                   name: `${several ? `${letter(index)}: ` : ""}${curve.label}`,
                   hovertemplate: `${curve.label}, base unit %{x}: %{y:.2%}<extra></extra>`});
      if (curve.note) notes.push(`${several ? `${letter(index)}: ` : ""}${curve.label} ${curve.note}`);
      if (curve.system) system++; else own++;
    }
  }
  for (const {series, index} of distinct.values()) {
    const ceiling = series.curves.ceiling, units = series.curves.curves[0].base_units;
    const whose = several ? `${letter(index)}: ` : "";
    if (!ceiling || !units.length) continue;
    if (!ceiling.available) { notes.push(`${whose}ceiling ${ceiling.reason}`); continue; }
    traces.push({x: [units[0], units[units.length - 1]], y: [ceiling.probability, ceiling.probability],
                 mode: "lines", line: {color: several ? COLOURS[index] : "#000", width: 1.2, dash: "longdash"},
                 name: `${whose}${ceiling.label}: ${percent(ceiling.probability)}`, hoverinfo: "skip"});
  }
  document.getElementById("ceiling-note").textContent = notes.join("; ");
  for (const {series, index} of solved()) {
    traces.push({x: [Number(series.result.setting["base-unit"])], y: [series.result.figures.chance_of_goal],
                 mode: "markers", marker: {symbol: "diamond", size: 11, color: COLOURS[index],
                                           line: {color: "#000", width: 1}},
                 name: `${name(index)}${series.result.setting.label}, base unit ${series.result.setting["base-unit"]}`,
                 hovertemplate: "%{y:.2%}"});
  }
  plot("chart-chance", traces, layout("Chance of the goal against the base unit", "base unit",
                                      "chance of reaching the goal", {yaxis: {title: {text: "chance of reaching the goal"},
                                                                              tickformat: ".0%"}, hovermode: "closest"}));
}

// The charts in the page's order. After a change, those in view are drawn in the frame after its figures
// (data-drawn counts those drawings), those out of view in the tasks after it, one a task, so that an
// input or a newer change never waits behind them (data-drawn-all counts the drawings of all four), and
// any still to draw at once when it scrolls into view.
const CHARTS = {"chart-fan": drawFan, "chart-net": drawNet, "chart-survival": drawSurvival,
                "chart-chance": () => drawChanceChart()};
const staleCharts = new Set();
let nextChart = null;

function inView(id) {
  const box = document.getElementById(id).getBoundingClientRect();
  return box.bottom > 0 && box.top < window.innerHeight;
}

function drawChart(id) {
  staleCharts.delete(id);
  CHARTS[id](charted());
  if (!staleCharts.size) document.body.dataset.drawnAll = String(Number(document.body.dataset.drawnAll || 0) + 1);
}

function drawOutOfView() {
  clearTimeout(nextChart);
  const [id] = Object.keys(CHARTS).filter(name => staleCharts.has(name));
  if (id) nextChart = setTimeout(() => { drawChart(id); drawOutOfView(); }, 0);
}

function redraw(...ids) {
  for (const id of ids) staleCharts.add(id);
  for (const id of ids) if (inView(id)) drawChart(id);
  drawOutOfView();
}

function draw() {
  redraw(...Object.keys(CHARTS));
  document.body.dataset.drawn = String(Number(document.body.dataset.drawn || 0) + 1);
}

window.addEventListener("scroll", () => {
  for (const id of [...staleCharts]) if (inView(id)) drawChart(id);
}, {passive: true});

// --- downloads ---------------------------------------------------------------------------------------

function save(text, type, fileName) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], {type}));
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

async function download(kind) {
  const status = document.getElementById("download-status"), button = document.getElementById(`download-${kind}`);
  const index = state.current, series = state.series[index];
  const controller = new AbortController();
  button.disabled = true;
  status.textContent = `writing the ${kind} of setting ${letter(index)} …`;
  try {
    const answer = await stream(`/api/${kind}`, index, series.fields, fraction => {
      status.textContent = `writing the ${kind} of setting ${letter(index)}: ${Math.round(100 * fraction)} %`;
    }, controller);
    if (answer.result && kind === "report") {
      save(answer.result.page, "text/html", "trio-tempo-report.html");
      status.textContent = "report saved as trio-tempo-report.html";
    } else if (answer.result) {
      save(JSON.stringify(answer.result, null, 2) + "\n", "application/json", "trio-tempo-data.json");
      status.textContent = "data saved as trio-tempo-data.json";
    } else {
      status.textContent = answer.cancelled ? "" : `no ${kind}: ${answer.error}`;
    }
  } catch (error) {
    status.textContent = `no ${kind}: no answer from the explorer (${error.message})`;
  } finally {
    button.disabled = false;
  }
}

document.getElementById("download-report").addEventListener("click", () => download("report"));
document.getElementById("download-data").addEventListener("click", () => download("data"));

// --- start ---------------------------------------------------------------------------------------

readAddress();
writeAddress();
showControls();
state.series.forEach((_, index) => solve(index));
window.addEventListener("resize", () => { if (solved().length) scheduleDraw(); });
