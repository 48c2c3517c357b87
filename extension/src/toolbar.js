// The toolbar button: an icon and a title for each state of the extension.

export const ICON_SIZES = [16, 32, 48, 128];

// The state the button shows: capture paused (whatever the link), connected to Brellin, or Brellin not
// running (the link is closed).
export function toolbarState({linkOpen, capture}) {
  if (!capture) return 'paused';
  return linkOpen ? 'connected' : 'down';
}

export const STATE_TITLES = Object.freeze({
  connected: 'Brellin: downloads you start go to Brellin',
  down: 'Brellin is not running: the browser keeps its downloads',
  paused: 'Brellin: capture paused, the browser keeps its downloads',
});

export const STATE_TEXTS = Object.freeze({
  connected: 'Connected to Brellin',
  down: 'Brellin is not running',
  paused: 'Capture paused',
});

// {16: 'icons/connected-16.png', ...}
export function iconPaths(state) {
  return Object.fromEntries(ICON_SIZES.map((size) => [size, `icons/${state}-${size}.png`]));
}
