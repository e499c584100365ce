// The page of the framework's test program: proves the bridge in a real
// window. WebDriver tests read what it records on window.__demo.
const bridge = window.__TESSARINE__;
const demo = {
  events: [],
  secondInstance: [],
  violations: window.__violations,
  ready: false,
  error: null,
};
window.__demo = demo;

function show(text) {
  document.getElementById('status').textContent = text;
}

function log(text) {
  const item = document.createElement('li');
  item.textContent = text;
  document.getElementById('log').appendChild(item);
}

async function start() {
  if (!bridge) {
    show('no bridge');
    return;
  }
  await bridge.listen('native-event', (e) => {
    demo.events.push(e.payload);
    log('native-event ' + JSON.stringify(e.payload));
  });
  await bridge.listen('second-instance', (e) => {
    demo.secondInstance.push(e.payload);
    log('second start handed over');
  });
  const version = await bridge.invoke('plugin:app|version');
  show('window ' + bridge.label + ', version ' + version);
  demo.ready = true;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    bridge.invoke('first_paint').catch(() => {});
  }));
}

start().catch((e) => {
  demo.error = String(e);
  show('failed: ' + e);
});
