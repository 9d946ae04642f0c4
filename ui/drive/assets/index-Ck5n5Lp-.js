// Tirva Drive settings page. It signs the user in (through the browser, or with e-mail and
// password), shows the sync engine's state and recent activity, and changes the sync folder.
// At every launch its boot sequence restarts the remembered account's engine, whether or not
// the window is ever shown.
//
// It reaches the application only through the bridge that the desktop application injects into
// this window, `window.__tirvaBridge`:
//   invoke(command, args) -> Promise of the command's JSON answer; rejects with its error text
//   listen(event, handler) -> Promise of a function that ends the subscription
// Without the bridge the page is open in an ordinary browser and does nothing.
//
// Layout of this file: the bridge wrapper and remembered values, the labels, a small DOM
// helper, the screens (each `mount…(container, props) -> {update(props), destroy()}`: created
// when its screen is entered, updated in place afterwards) and `App`, which owns the page
// state. Every text from outside the page (server, file system, stored values) is set as text,
// never parsed as HTML.

// ---- Constants --------------------------------------------------------------------------------

// The web workspace's origin; the build puts the deployment's value in place of the token.
const DEFAULT_SERVER = '__TIRVA_WEB_APP_ORIGIN__';
const FALLBACK_DEVICE_NAME = 'Tirva Desktop';
const BASE_URL_KEY = 'zavikDrive.baseUrl';
const ROOT_KEY = 'zavikDrive.root';
const ACTIVITY_LIMIT = 20;
const OUTSIDE_SHELL_MESSAGE = "Cette fonctionnalité nécessite l'application de bureau Tirva Drive.";

const STATE_LOOKS = new Map([
  ['idle', { label: 'À jour', tone: 'muted' }],
  ['syncing', { label: 'Synchronisation…', tone: 'ok' }],
  ['paused', { label: 'En pause', tone: 'warn' }],
  ['offline', { label: 'Hors ligne', tone: 'warn' }],
  ['authRequired', { label: 'Authentification requise', tone: 'error' }],
]);

const KIND_LABELS = new Map([
  ['synced', 'Synchronisé'],
  ['unlinked', 'Retiré du dossier local'],
  ['selected', 'Workspace sélectionné'],
  ['deselected', 'Workspace désélectionné'],
]);

// ---- The application's bridge -----------------------------------------------------------------

class OutsideShellError extends Error {
  constructor() {
    super(OUTSIDE_SHELL_MESSAGE);
    this.name = 'OutsideShellError';
  }
}

const bridge = window.__tirvaBridge ?? null;
const insideShell = bridge !== null;

// Calls a command; `args` is sent as given, so a key left out stays out.
async function invoke(command, args = {}) {
  if (!insideShell) throw new OutsideShellError();
  return bridge.invoke(command, args);
}

// Subscribes to an application event; gives the function that ends the subscription.
async function listen(event, handler) {
  if (!insideShell) return () => {};
  return bridge.listen(event, handler);
}

function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

// ---- Remembered values (the web view's local storage) -----------------------------------------

function readStored(key) {
  try {
    return window.localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

// Stores `value`; an empty value removes the key. A storage that refuses is ignored.
function writeStored(key, value) {
  try {
    if (value) window.localStorage.setItem(key, value);
    else window.localStorage.removeItem(key);
  } catch {
    // The page works on without remembering.
  }
}

// ---- Labels -----------------------------------------------------------------------------------

function stateName(status) {
  return status?.state?.state;
}

// The badge's label and tone; no status reads as idle, an unknown state as an empty label.
function describeStatus(status) {
  if (!status) return STATE_LOOKS.get('idle');
  const name = stateName(status);
  if (name === 'error') return { label: `Erreur : ${status.state.message ?? ''}`, tone: 'error' };
  return STATE_LOOKS.get(name) ?? { label: '', tone: 'muted' };
}

function defaultDeviceName() {
  const platform = navigator.platform;
  return platform ? `${FALLBACK_DEVICE_NAME} (${platform})` : FALLBACK_DEVICE_NAME;
}

// ---- DOM helpers ------------------------------------------------------------------------------

// Creates an element. `props` become element properties, except `on…` keys (event listeners)
// and `attrs` (attributes). Strings among the children become text nodes.
function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key === 'attrs')
      for (const [name, text] of Object.entries(value)) node.setAttribute(name, text);
    else node[key] = value;
  }
  node.append(...children.filter((child) => child !== null));
  return node;
}

function button(text, kind, onclick, props = {}) {
  return el('button', { type: 'button', className: `btn btn-${kind}`, onclick, ...props }, text);
}

function field(labelText, input) {
  return el(
    'div',
    { className: 'field' },
    el('label', { className: 'label', htmlFor: input.id }, labelText),
    input,
  );
}

function hint(text) {
  return el('p', { className: 'hint' }, text);
}

function sectionTitle(text) {
  return el('h2', { className: 'section-title' }, text);
}

// An error banner, hidden while it has no text.
function makeBanner() {
  const node = el('div', {
    className: 'banner banner-error',
    hidden: true,
    attrs: { role: 'alert' },
  });
  return {
    node,
    show(text) {
      node.textContent = text ?? '';
      node.hidden = !text;
    },
  };
}

// A busy flag over some buttons: `run(action)` clears the banner, sets the flag, shows the
// action's failure in the banner and ends the flag in every case. A second run while busy is
// refused, as the disabled buttons are.
function makeBusyFlag(banner, onChange) {
  let busy = false;
  const set = (value) => {
    busy = value;
    onChange(value);
  };
  return {
    get busy() {
      return busy;
    },
    async run(action) {
      if (busy) return;
      banner.show(null);
      set(true);
      try {
        await action();
      } catch (err) {
        banner.show(errorText(err));
      } finally {
        set(false);
      }
    },
  };
}

// ---- Plain notices ----------------------------------------------------------------------------

function mountNotice(container, name, ...children) {
  const node = el('div', { className: `screen screen-centered ${name}-screen` }, ...children);
  container.append(node);
  return { update() {}, destroy: () => node.remove() };
}

function mountBootScreen(container) {
  return mountNotice(container, 'boot', el('p', {}, 'Chargement…'));
}

function mountOutsideShellScreen(container) {
  return mountNotice(
    container,
    'outside-shell',
    el('h1', {}, 'Tirva Drive'),
    el(
      'p',
      {},
      "Cette interface doit être lancée depuis l'application de bureau Tirva Drive — elle ne fonctionne pas dans un navigateur classique.",
    ),
  );
}

// ---- Login screen -----------------------------------------------------------------------------

// props: initialBaseUrl, initialRoot, notice, onLoggedIn({baseUrl, folder})
function mountLoginScreen(container, props) {
  let pending = null; // the browser sign-in awaited: {baseUrl, folder}
  let destroyed = false;
  let stopListening = null;

  const notice = makeBanner();
  const error = makeBanner();
  const server = el('input', {
    type: 'url',
    id: 'login-server',
    value: props.initialBaseUrl,
    placeholder: DEFAULT_SERVER,
  });
  const device = el('input', { type: 'text', id: 'login-device', value: defaultDeviceName() });
  const folder = el('input', {
    type: 'text',
    id: 'login-folder',
    value: props.initialRoot,
    placeholder: '~/Tirva Drive (par défaut)',
  });
  const email = el('input', { type: 'email', id: 'login-email', autocomplete: 'username' });
  const password = el('input', {
    type: 'password',
    id: 'login-password',
    autocomplete: 'current-password',
  });
  const browserButton = button('Se connecter via le navigateur', 'primary', signInWithBrowser);
  const passwordButton = el(
    'button',
    { type: 'submit', className: 'btn btn-secondary' },
    'Se connecter par mot de passe',
  );
  const flag = makeBusyFlag(error, (busy) => {
    browserButton.disabled = busy;
    passwordButton.disabled = busy;
    browserButton.textContent = busy
      ? 'Ouverture du navigateur…'
      : 'Se connecter via le navigateur';
    passwordButton.textContent = busy ? 'Connexion…' : 'Se connecter par mot de passe';
  });

  const form = el(
    'div',
    { className: 'stack' },
    field('URL du serveur', server),
    field("Nom de l'appareil", device),
    el(
      'fieldset',
      {},
      el('legend', {}, 'Dossier de synchronisation'),
      folder,
      hint(
        "C'est le dossier local où vos fichiers seront synchronisés. Laissez vide pour utiliser le dossier par défaut (~/Tirva Drive).",
      ),
    ),
    browserButton,
    hint(
      "Vous serez redirigé vers votre navigateur pour vous connecter en toute sécurité — votre mot de passe n'est jamais saisi dans l'application.",
    ),
    el(
      'details',
      {},
      el('summary', {}, 'Connexion par mot de passe (avancé)'),
      el(
        'form',
        { onsubmit: signInWithPassword },
        field('Email', email),
        field('Mot de passe', password),
        passwordButton,
      ),
    ),
  );
  const waiting = el(
    'div',
    { className: 'card', hidden: true },
    el(
      'p',
      {},
      "En attente d'autorisation dans votre navigateur… Approuvez cet appareil dans l'onglet qui vient de s'ouvrir, puis revenez ici.",
    ),
    button('Annuler', 'secondary', cancelBrowserSignIn),
  );
  const node = el(
    'div',
    { className: 'screen login-screen' },
    el('h1', {}, 'Tirva Drive'),
    el(
      'p',
      { className: 'subtitle' },
      'Connectez-vous pour synchroniser votre Tirva Drive sur cet ordinateur.',
    ),
    notice.node,
    error.node,
    waiting,
    form,
  );
  container.append(node);
  update(props);

  listen('drive://auth-complete', onAuthComplete).then(
    (stop) => {
      if (destroyed) stop();
      else stopListening = stop;
    },
    () => {},
  );

  function setPending(value) {
    pending = value;
    waiting.hidden = pending === null;
    form.hidden = pending !== null;
  }

  // The server address and folder of a sign-in, from the fields.
  function signInTarget() {
    return { baseUrl: server.value.trim() || DEFAULT_SERVER, folder: folder.value.trim() };
  }

  async function chooseRootOf(target) {
    if (target.folder) await invoke('drive_choose_root', { path: target.folder });
  }

  function signInWithBrowser() {
    return flag.run(async () => {
      const target = signInTarget();
      await chooseRootOf(target);
      const args = { baseUrl: target.baseUrl };
      const deviceName = device.value.trim();
      if (deviceName) args.deviceName = deviceName;
      await invoke('drive_begin_browser_login', args);
      setPending(target);
    });
  }

  function signInWithPassword(event) {
    event.preventDefault();
    return flag.run(async () => {
      const target = signInTarget();
      await chooseRootOf(target);
      await invoke('drive_login', {
        baseUrl: target.baseUrl,
        email: email.value.trim(),
        password: password.value,
        deviceName: device.value.trim() || FALLBACK_DEVICE_NAME,
      });
      props.onLoggedIn(target);
    });
  }

  function onAuthComplete(payload) {
    if (pending === null) return;
    const target = pending;
    setPending(null);
    if (payload?.ok === true) {
      props.onLoggedIn(target);
    } else {
      const reason = payload?.error;
      error.show(
        reason ? `Échec de l'autorisation : ${reason}` : "L'autorisation a échoué. Réessayez.",
      );
    }
  }

  function cancelBrowserSignIn() {
    setPending(null);
    invoke('drive_cancel_browser_login').catch(() => {});
  }

  function update(next) {
    props = next;
    notice.show(next.notice);
  }

  return {
    update,
    destroy() {
      destroyed = true;
      stopListening?.();
      node.remove();
    },
  };
}

// ---- Status screen ----------------------------------------------------------------------------

function activityRow(item) {
  const text = `${KIND_LABELS.get(item.kind) ?? ''} — ${item.detail ?? ''}`;
  const time = new Date(item.receivedAt).toLocaleTimeString(undefined, {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
  const hasPath = typeof item.relPath === 'string' && item.relPath !== '';
  return el(
    'li',
    { className: 'activity-row' },
    el(
      'div',
      { className: 'activity-line' },
      el('span', { className: 'activity-text' }, text),
      el('time', { className: 'activity-time' }, time),
    ),
    hasPath ? el('div', { className: 'activity-path', title: item.relPath }, item.relPath) : null,
  );
}

// The activity list keyed by item id: rows already shown are kept and moved, never rebuilt.
function makeActivityList() {
  const list = el('ul', { className: 'activity-list' });
  const empty = el('p', { className: 'activity-empty' }, 'Aucune activité pour le moment.');
  const rows = new Map();
  return {
    nodes: [list, empty],
    update(items) {
      const ids = new Set(items.map((item) => item.id));
      for (const [id, row] of rows) {
        if (!ids.has(id)) {
          row.remove();
          rows.delete(id);
        }
      }
      let previous = null;
      for (const item of items) {
        let row = rows.get(item.id);
        if (!row) {
          row = activityRow(item);
          rows.set(item.id, row);
        }
        const expected = previous ? previous.nextSibling : list.firstChild;
        if (row !== expected) list.insertBefore(row, expected);
        previous = row;
      }
      list.hidden = items.length === 0;
      empty.hidden = items.length > 0;
    },
  };
}

// props: status, activity, onOpenSettings
function mountStatusScreen(container, props) {
  const error = makeBanner();
  const badgeLabel = el('span', { className: 'badge-label' });
  const badge = el(
    'div',
    { className: 'badge' },
    el('span', { className: 'badge-dot' }),
    badgeLabel,
  );
  const isPaused = () => stateName(props.status) === 'paused';
  const act = (command) => () => flag.run(() => invoke(command));
  const syncButton = button('Synchroniser maintenant', 'primary', act('drive_sync_now'));
  const pauseButton = button('Pause', 'secondary', () =>
    act(isPaused() ? 'drive_resume' : 'drive_pause')(),
  );
  const openButton = button('Ouvrir le dossier', 'secondary', act('drive_open_folder'));
  const flag = makeBusyFlag(error, (busy) => {
    for (const b of [syncButton, pauseButton, openButton]) b.disabled = busy;
  });
  const activity = makeActivityList();
  const node = el(
    'div',
    { className: 'screen status-screen' },
    el(
      'div',
      { className: 'header' },
      el('h1', {}, 'Tirva Drive'),
      button('Paramètres', 'secondary', () => props.onOpenSettings(), { title: 'Paramètres' }),
    ),
    badge,
    error.node,
    el('div', { className: 'toolbar' }, syncButton, pauseButton, openButton),
    sectionTitle('Activité récente'),
    ...activity.nodes,
  );
  container.append(node);
  update(props);

  // The status never changes here after a command: the badge and Pause/Reprendre follow events.
  function update(next) {
    props = next;
    const { label, tone } = describeStatus(next.status);
    badgeLabel.textContent = label;
    badge.className = `badge badge-${tone}`;
    pauseButton.textContent = isPaused() ? 'Reprendre' : 'Pause';
    activity.update(next.activity);
  }

  return { update, destroy: () => node.remove() };
}

// ---- Settings screen --------------------------------------------------------------------------

// props: baseUrl, currentRoot, onBack, onLoggedOut, onRootChanged
function mountSettingsScreen(container, props) {
  const error = makeBanner();
  const account = el('p');
  const signOutButton = button('Se déconnecter', 'secondary', signOut);
  const signingOut = makeBusyFlag(error, (busy) => {
    signOutButton.disabled = busy;
    signOutButton.textContent = busy ? 'Déconnexion…' : 'Se déconnecter';
  });
  const currentFolder = el('p', { className: 'hint' });
  const folder = el('input', {
    type: 'text',
    id: 'settings-folder',
    value: props.currentRoot,
    placeholder: '~/Tirva Drive',
    oninput: refreshApplyButton,
  });
  const applyButton = el(
    'button',
    { type: 'submit', className: 'btn btn-secondary' },
    'Changer le dossier',
  );
  const applying = makeBusyFlag(error, (busy) => {
    applyButton.textContent = busy ? 'Application…' : 'Changer le dossier';
    refreshApplyButton();
  });
  const node = el(
    'div',
    { className: 'screen settings-screen' },
    el(
      'div',
      { className: 'header' },
      el('h1', {}, 'Paramètres'),
      button('Retour', 'secondary', () => props.onBack()),
    ),
    error.node,
    el(
      'section',
      { className: 'card' },
      sectionTitle('Compte'),
      account,
      el('div', {}, signOutButton),
    ),
    el(
      'form',
      { className: 'card', onsubmit: changeFolder },
      sectionTitle('Dossier de synchronisation'),
      currentFolder,
      folder,
      hint(
        "Changer ce dossier ne déplace pas les fichiers déjà synchronisés dans l'ancien emplacement.",
      ),
      el('div', {}, applyButton),
    ),
    el(
      'section',
      { className: 'card' },
      sectionTitle('Démarrage'),
      el(
        'div',
        { className: 'row' },
        el('label', { htmlFor: 'autostart-stub' }, 'Lancer Tirva Drive au démarrage'),
        el('input', { type: 'checkbox', id: 'autostart-stub' }),
      ),
      hint("Pas encore branché à l'OS — ce réglage est un stub sans effet pour l'instant."),
    ),
  );
  container.append(node);
  update(props);
  refreshApplyButton();

  function refreshApplyButton() {
    applyButton.disabled = applying.busy || folder.value.trim() === '';
  }

  function signOut() {
    return signingOut.run(async () => {
      await invoke('drive_logout');
      props.onLoggedOut();
    });
  }

  function changeFolder(event) {
    event.preventDefault();
    error.show(null);
    const path = folder.value.trim();
    if (!path) return undefined;
    return applying.run(async () => {
      await invoke('drive_choose_root', { path });
      props.onRootChanged(path);
    });
  }

  function update(next) {
    props = next;
    account.textContent = next.baseUrl || 'Non connecté';
    account.className = next.baseUrl ? 'mono' : '';
    currentFolder.textContent = next.currentRoot
      ? `Dossier actuel : ${next.currentRoot}`
      : 'Dossier par défaut (~/Tirva Drive) — jamais modifié depuis cette fenêtre.';
  }

  return { update, destroy: () => node.remove() };
}

// ---- App --------------------------------------------------------------------------------------

const SCREENS = {
  boot: mountBootScreen,
  'outside-shell': mountOutsideShellScreen,
  login: mountLoginScreen,
  status: mountStatusScreen,
  settings: mountSettingsScreen,
};

// Owns the page state and the screen shown; gives `destroy` for the page's teardown.
function mountApp(container) {
  const state = {
    screen: null,
    status: null,
    activity: [],
    notice: null,
    baseUrl: readStored(BASE_URL_KEY),
    root: readStored(ROOT_KEY),
  };
  let shown = null; // {screen, view}
  let tornDown = false;
  let stopEvents = null;

  function screenProps() {
    switch (state.screen) {
      case 'login':
        return {
          initialBaseUrl: state.baseUrl || DEFAULT_SERVER,
          initialRoot: state.root,
          notice: state.notice,
          onLoggedIn,
        };
      case 'status':
        return {
          status: state.status,
          activity: state.activity,
          onOpenSettings: () => go('settings'),
        };
      case 'settings':
        return {
          baseUrl: state.baseUrl,
          currentRoot: state.root,
          onBack: () => go('status'),
          onLoggedOut,
          onRootChanged,
        };
      default:
        return {};
    }
  }

  // Creates the screen when it is entered; otherwise updates the one shown in place.
  function render() {
    if (shown?.screen === state.screen) {
      shown.view.update(screenProps());
      return;
    }
    shown?.view.destroy();
    shown = { screen: state.screen, view: SCREENS[state.screen](container, screenProps()) };
  }

  function go(screen) {
    state.screen = screen;
    render();
  }

  function setStatus(status) {
    state.status = status;
    render();
  }

  function onDriveEvent(event) {
    if (event?.type === 'stateChanged') {
      state.status = { state: event.state, running: true };
      if (stateName(state.status) === 'authRequired' && state.screen === 'status') {
        state.notice = 'Votre session a expiré, reconnectez-vous.';
        go('login');
      } else {
        render();
      }
    } else if (event?.type === 'activity') {
      const now = Date.now();
      const item = {
        id: `${now}-${Math.random().toString(36).slice(2)}`,
        receivedAt: now,
        wsId: event.wsId,
        kind: event.kind,
        relPath: event.relPath,
        detail: event.detail,
      };
      state.activity = [item, ...state.activity].slice(0, ACTIVITY_LIMIT);
      render();
    }
  }

  // Restarts a remembered account's engine; every failure is silent and ends on the login screen.
  async function boot() {
    try {
      const status = await invoke('drive_status');
      setStatus(status);
      if (status?.running) {
        go(stateName(status) === 'authRequired' ? 'login' : 'status');
        return;
      }
    } catch {
      // Ask for a start below.
    }
    if (state.baseUrl) {
      try {
        const args = { baseUrl: state.baseUrl };
        if (state.root) args.root = state.root;
        await invoke('drive_start', args);
        setStatus(await invoke('drive_status'));
        go('status');
        return;
      } catch {
        // Sign in again below; the remembered values stay.
      }
    }
    go('login');
  }

  function onLoggedIn({ baseUrl, folder }) {
    state.baseUrl = baseUrl;
    writeStored(BASE_URL_KEY, baseUrl);
    if (folder) {
      state.root = folder;
      writeStored(ROOT_KEY, folder);
    }
    state.notice = null;
    invoke('drive_status').then(setStatus, (err) =>
      console.warn('drive: failed to refresh status', errorText(err)),
    );
    go('status');
  }

  function onLoggedOut() {
    state.baseUrl = '';
    writeStored(BASE_URL_KEY, '');
    state.status = null;
    state.notice = null;
    state.activity = [];
    go('login');
  }

  function onRootChanged(folder) {
    state.root = folder;
    writeStored(ROOT_KEY, folder);
    render();
  }

  async function start() {
    if (!insideShell) {
      go('outside-shell');
      return;
    }
    go('boot');
    try {
      const stop = await listen('drive://event', onDriveEvent);
      if (tornDown) {
        stop();
        return;
      }
      stopEvents = stop;
    } catch {
      // Without events the page still boots; the status screen then shows what boot read.
    }
    await boot();
  }

  start();
  return {
    destroy() {
      tornDown = true;
      stopEvents?.();
    },
  };
}

const root = document.getElementById('app');
if (!root) throw new Error('#app root element not found');
const app = mountApp(root);
window.addEventListener('pagehide', () => app.destroy(), { once: true });
