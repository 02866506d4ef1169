// The web console's page: the nodes' screens on a wall of small terminals, one node large with
// its keys, and the recordings. One WebSocket carries the node list (text, JSON), each node's
// screen bytes (binary: byte 0 is the node, the rest goes to its terminal as it is) and the keys
// typed ("keys N DATA", "redraw N"). Text from outside (callers, devices, recording names) goes
// into the page only as textContent.
"use strict";

(() => {
    const SUBPROTOCOL = "sploshner-web-1";
    const COLS = 80;
    const ROWS = 25;
    const LARGE_FONT_PX = 16;
    const MAX_KEYS_BYTES = 1024;  // the server's limit for one "keys" message's data
    const RETRY_FIRST_MS = 1000;
    const RETRY_MOST_MS = 30000;

    // What the node understands for the keys on the buttons (the same xterm sends when typed).
    const KEY_SEQUENCES = {
        F1: "\x1bOP", F2: "\x1bOQ", F3: "\x1bOR", F4: "\x1bOS",
        F5: "\x1b[15~", F6: "\x1b[17~", F7: "\x1b[18~", F8: "\x1b[19~",
        F9: "\x1b[20~", F10: "\x1b[21~", Esc: "\x1b",
    };

    // The CGA palette the node's screen was drawn for.
    const THEME = {
        background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa", cursorAccent: "#000000",
        black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
        blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
        brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
        brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
        brightCyan: "#55ffff", brightWhite: "#ffffff",
    };
    const FONT_FAMILY = '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace';

    const $ = (id) => document.getElementById(id);
    const el = (tag, className, text) => {
        const e = document.createElement(tag);
        if (className) e.className = className;
        if (text !== undefined) e.textContent = text;
        return e;
    };

    // Seconds as m:ss (minutes unbounded: an hour and a quarter is 75:00).
    function minutesSeconds(seconds) {
        const s = Math.max(0, Math.floor(Number(seconds) || 0));
        return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
    }

    // ---- The token ----------------------------------------------------------------------------

    function tokenFromHash() {
        const params = new URLSearchParams(location.hash.replace(/^#/, ""));
        return (params.get("token") || "").trim();
    }
    // A made token is 32 hex digits; a token file may hold 32 to 128 of these characters.
    const validToken = (t) => /^[A-Za-z0-9_-]{32,128}$/.test(t);

    let token = tokenFromHash();

    function showTokenPanel(message) {
        $("token-panel").hidden = false;
        $("token-error").hidden = !message;
        $("token-error").textContent = message || "";
    }

    function acceptPastedToken() {
        const t = $("token-input").value.trim();
        if (!validToken(t)) {
            showTokenPanel("A token is 32 to 128 letters, digits, _ or -.");
            return;
        }
        $("token-input").value = "";
        if (t === tokenFromHash()) {
            // The same token again (the server was away, say): try it now.
            retryMs = RETRY_FIRST_MS;
            connect();
            return;
        }
        // In the address, so that a reload keeps it; hashchange connects.
        location.hash = "token=" + t;
    }

    // ---- Node terminals -----------------------------------------------------------------------

    // Node number -> {node, info, tile, term, cells}.
    const nodes = new Map();

    // The wall's font: four 80-column terminals side by side on a 1920-pixel-wide screen, more
    // or fewer columns as the window allows, never too small to read.
    function smallFontPx() {
        const perTile = (Math.max(window.innerWidth, 640) - 48) / 4 - 20;
        const px = Math.floor((perTile / COLS / 0.6) * 4) / 4;
        return Math.min(12, Math.max(8, px));
    }

    function newTerminal(fontSize, readOnly) {
        return new window.Terminal({
            cols: COLS, rows: ROWS, fontSize, fontFamily: FONT_FAMILY, theme: THEME,
            scrollback: 0, disableStdin: readOnly, cursorBlink: !readOnly,
            allowTransparency: false, convertEol: false,
        });
    }

    function addNode(n) {
        const tile = el("div", "tile");
        tile.tabIndex = 0;
        tile.setAttribute("role", "button");
        tile.dataset.node = String(n);
        const head = el("div", "tile-head");
        const caller = el("span", "tile-caller");
        const left = el("span", "tile-left");
        head.append(el("span", "tile-node", `Node ${n}`), caller, left);
        const screen = el("div", "tile-screen");
        tile.append(head, screen);
        tile.addEventListener("click", () => openLarge(n));
        tile.addEventListener("keydown", (ev) => {
            if (ev.key === "Enter" || ev.key === " ") {
                ev.preventDefault();
                openLarge(n);
            }
        });
        insertTileInOrder(tile, n);

        const term = newTerminal(smallFontPx(), true);
        term.open(screen);
        const entry = { node: n, info: null, tile, term, cells: { caller, left } };
        nodes.set(n, entry);
        $("wall-empty").hidden = true;
        return entry;
    }

    function insertTileInOrder(tile, n) {
        const wall = $("wall");
        const after = [...wall.children].find((t) => Number(t.dataset.node) > n);
        wall.insertBefore(tile, after || null);
    }

    function removeNode(n) {
        const entry = nodes.get(n);
        if (!entry) return;
        nodes.delete(n);
        entry.term.dispose();
        entry.tile.remove();
        $("wall-empty").hidden = nodes.size > 0;
    }

    function updateTile(entry) {
        const info = entry.info;
        entry.cells.caller.textContent = info.caller || "waiting for a caller";
        entry.cells.left.textContent = minutesSeconds(info.left);
        entry.tile.title = `Node ${entry.node}: open it large`;
    }

    window.addEventListener("resize", () => {
        const px = smallFontPx();
        for (const entry of nodes.values()) {
            if (entry.term.options.fontSize !== px) entry.term.options.fontSize = px;
        }
    });

    // ---- The node list ------------------------------------------------------------------------

    function cleanNodeInfo(raw) {
        if (!raw || typeof raw !== "object") return null;
        const node = raw.node;
        if (!Number.isInteger(node) || node < 1 || node > 255) return null;
        return {
            node,
            caller: typeof raw.caller === "string" ? raw.caller : "",
            device: typeof raw.device === "string" ? raw.device : "",
            left: Number(raw.left) || 0,
            idle: Number(raw.idle) || 0,
        };
    }

    // firstOfConnection: the list a new WebSocket begins with, after which every screen may
    // have missed bytes; otherwise only new nodes' terminals join their screens halfway. Both
    // ask for those screens whole.
    function applyNodeList(list, firstOfConnection) {
        const infos = list.map(cleanNodeInfo).filter((i) => i !== null);
        const present = new Set(infos.map((i) => i.node));
        for (const n of [...nodes.keys()]) {
            if (!present.has(n)) nodeEnded(n);
        }
        for (const info of infos) {
            let entry = nodes.get(info.node);
            if (!entry || firstOfConnection) {
                entry = entry || addNode(info.node);
                send(`redraw ${info.node}`);
            }
            entry.info = info;
            updateTile(entry);
        }
        renderNodeRows(infos);
        if (large.node !== null && present.has(large.node)) {
            if (large.ended) resumeLarge();
            showLargeCaller();
        }
    }

    function renderNodeRows(infos) {
        const rows = infos.map((info) => {
            const tr = el("tr");
            tr.dataset.node = String(info.node);
            tr.append(
                el("td", "num", String(info.node)),
                el("td", null, info.caller || "—"),
                el("td", null, info.device),
                el("td", "num", minutesSeconds(info.left)),
                el("td", "num", minutesSeconds(info.idle)),
            );
            tr.addEventListener("click", () => openLarge(info.node));
            return tr;
        });
        $("node-rows").replaceChildren(...rows);
    }

    function nodeEnded(n) {
        removeNode(n);
        const row = $("node-rows").querySelector(`tr[data-node="${n}"]`);
        if (row) row.remove();
        if (large.node === n) endLarge();
    }

    // ---- The large terminal -------------------------------------------------------------------

    const large = { node: null, term: null, ended: false };

    function largeTerm() {
        if (large.term) return large.term;
        const term = newTerminal(LARGE_FONT_PX, false);
        term.open($("large-term"));
        term.onData((data) => {
            if (large.node !== null && !large.ended) sendKeys(large.node, data);
        });
        term.attachCustomKeyEventHandler(largeKeyEvent);
        large.term = term;
        return term;
    }

    // F1..F10 are the node's (the browser would take F1 for help, F3 for find, F5 to reload,
    // F7 for caret browsing): xterm sends them, the browser does nothing. F10 throws the caller
    // out, so it asks first. F11 and F12 stay the browser's.
    function largeKeyEvent(ev) {
        const fkey = /^F([1-9]|10)$/.test(ev.key);
        if (!fkey) return true;
        ev.preventDefault();
        if (ev.key === "F10") {
            if (ev.type === "keydown" && !ev.repeat) askThrowOut();
            return false;
        }
        return true;
    }

    function openLarge(n) {
        if (!nodes.has(n)) return;
        const term = largeTerm();
        large.node = n;
        large.ended = false;
        term.reset();
        term.options.disableStdin = false;
        $("large-title").textContent = `Node ${n}`;
        $("large-ended").hidden = true;
        $("large").classList.remove("is-ended");
        setKeyButtonsEnabled(true);
        showLargeCaller();
        $("large").hidden = false;
        send(`redraw ${n}`);
        term.focus();
    }

    function showLargeCaller() {
        const entry = nodes.get(large.node);
        const info = entry && entry.info;
        $("large-caller").textContent = info
            ? `${info.caller || "waiting for a caller"}${info.device ? " · " + info.device : ""}` +
              ` · ${minutesSeconds(info.left)} left · idle ${minutesSeconds(info.idle)}`
            : "";
    }

    function endLarge() {
        large.ended = true;
        large.term.options.disableStdin = true;
        $("large-ended").textContent = `Node ${large.node} ended: its caller's session is over.`;
        $("large-ended").hidden = false;
        $("large").classList.add("is-ended");
        $("large-caller").textContent = "";
        setKeyButtonsEnabled(false);
        if ($("confirm").open) $("confirm").close();
    }

    // The same node number came back (a new caller on that line): carry on with it.
    function resumeLarge() {
        openLarge(large.node);
    }

    function closeLarge() {
        if ($("confirm").open) $("confirm").close();
        $("large").hidden = true;
        large.node = null;
        large.ended = false;
    }

    function setKeyButtonsEnabled(on) {
        for (const b of $("large-keys").querySelectorAll("button")) b.disabled = !on;
    }

    function pressKeyButton(key) {
        if (large.node === null || large.ended) return;
        if (key === "F10") askThrowOut();
        else sendKeys(large.node, KEY_SEQUENCES[key]);
        large.term.focus();
    }

    // ---- Throwing a caller out asks first -----------------------------------------------------

    let confirmNode = null;

    function askThrowOut() {
        if (large.node === null || large.ended) return;
        confirmNode = large.node;
        $("confirm-text").textContent = `Throw the caller out of node ${confirmNode}?`;
        $("confirm").showModal();
        $("confirm-no").focus();
    }

    function answerThrowOut(yes) {
        const n = confirmNode;
        confirmNode = null;
        $("confirm").close();
        if (yes && n !== null && n === large.node && !large.ended) sendKeys(n, KEY_SEQUENCES.F10);
        if (large.term && large.node !== null) large.term.focus();
    }

    // ---- The WebSocket ------------------------------------------------------------------------

    let ws = null;
    let listReceived = false;
    let retryMs = RETRY_FIRST_MS;
    let retryTimer = null;

    function setStatus(state, text) {
        const s = $("status");
        s.dataset.state = state;
        s.textContent = text;
    }

    function send(text) {
        if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
    }

    // "keys N DATA" with DATA at most MAX_KEYS_BYTES of UTF-8, cut between characters.
    const encoder = new TextEncoder();
    function sendKeys(n, data) {
        let piece = "";
        let bytes = 0;
        for (const ch of data) {
            const size = encoder.encode(ch).length;
            if (bytes + size > MAX_KEYS_BYTES) {
                send(`keys ${n} ${piece}`);
                piece = "";
                bytes = 0;
            }
            piece += ch;
            bytes += size;
        }
        if (piece) send(`keys ${n} ${piece}`);
    }

    function connect() {
        clearTimeout(retryTimer);
        retryTimer = null;
        if (ws) {
            ws.onclose = null;
            ws.close();
            ws = null;
        }
        listReceived = false;
        if (!validToken(token)) {
            setStatus("error", "No token");
            showTokenPanel(token ? "The address's token is not 32 to 128 letters, digits, _ or -." : "");
            return;
        }
        setStatus("connecting", "Connecting…");
        const scheme = location.protocol === "https:" ? "wss:" : "ws:";
        let socket;
        try {
            socket = new WebSocket(`${scheme}//${location.host}/ws`, [SUBPROTOCOL, "token." + token]);
        } catch (e) {
            setStatus("error", "Cannot connect");
            showTokenPanel(String(e.message || e));
            return;
        }
        socket.binaryType = "arraybuffer";
        let opened = false;
        socket.onopen = () => {
            opened = true;
            setStatus("connecting", "Connected, waiting for the node list…");
        };
        socket.onmessage = (ev) => onMessage(ev.data);
        socket.onclose = () => {
            ws = null;
            listReceived = false;
            if (!opened) showTokenPanel("The server refused the connection: is the token right?");
            setStatus("error", `Disconnected, trying again in ${Math.round(retryMs / 1000)} s`);
            retryTimer = setTimeout(connect, retryMs);
            retryMs = Math.min(retryMs * 2, RETRY_MOST_MS);
        };
        ws = socket;
    }

    function onMessage(data) {
        if (data instanceof ArrayBuffer) {
            const bytes = new Uint8Array(data);
            if (bytes.length < 1) return;
            const n = bytes[0];
            const screen = bytes.subarray(1);
            const entry = nodes.get(n);
            if (entry) entry.term.write(screen);
            if (large.node === n && !large.ended) large.term.write(screen);
            return;
        }
        let msg;
        try {
            msg = JSON.parse(data);
        } catch {
            return;
        }
        if (!msg || typeof msg !== "object") return;
        if (Array.isArray(msg.nodes)) {
            applyNodeList(msg.nodes, !listReceived);
            if (!listReceived) {
                listReceived = true;
                retryMs = RETRY_FIRST_MS;
                $("token-panel").hidden = true;
                setStatus("ok", "Connected");
                loadRecordings();
            }
        } else if (Number.isInteger(msg.gone)) {
            nodeEnded(msg.gone);
            loadRecordings();  // its recording is complete now
        }
    }

    // ---- Recordings ---------------------------------------------------------------------------

    const validRecordingName = (name) =>
        typeof name === "string" && /^[A-Za-z0-9_-][A-Za-z0-9._-]*\.cast$/.test(name);

    async function apiFetch(path) {
        const response = await fetch(path, {
            headers: { Authorization: "Bearer " + token },
            cache: "no-store",
        });
        if (!response.ok) throw new Error(`${path}: ${response.status} ${response.statusText}`);
        return response;
    }

    let recordingsLoad = 0;
    async function loadRecordings() {
        const mine = ++recordingsLoad;
        let list;
        try {
            list = (await (await apiFetch("/api/recordings")).json()).recordings;
        } catch (e) {
            if (mine === recordingsLoad) showRecordingsNote(`Recordings could not be read (${e.message}).`);
            return;
        }
        if (mine !== recordingsLoad) return;
        const rows = (Array.isArray(list) ? list : [])
            .filter((r) => r && validRecordingName(r.name))
            .map(recordingRow);
        $("recording-rows").replaceChildren(...rows);
        $("recordings-table").hidden = rows.length === 0;
        showRecordingsNote(rows.length ? "" : "No recordings yet.");
    }

    function showRecordingsNote(text) {
        $("recordings-note").textContent = text;
        $("recordings-note").hidden = !text;
    }

    function recordingRow(r) {
        const tr = el("tr");
        const play = el("button", "small", "Play");
        play.type = "button";
        play.addEventListener("click", () => playRecording(r.name));
        const download = el("button", "small", "Download");
        download.type = "button";
        download.addEventListener("click", () => downloadRecording(r.name, download));
        const actions = el("td", "actions");
        actions.append(play, download);
        tr.title = r.name;
        tr.append(
            el("td", "num", Number.isInteger(r.node) ? String(r.node) : "?"),
            el("td", null, typeof r.date === "string" ? r.date : ""),
            el("td", "num", minutesSeconds(r.seconds)),
            actions,
        );
        return tr;
    }

    let player = null;

    async function playRecording(name) {
        closePlayer();
        $("player-title").textContent = name;
        $("player-error").hidden = true;
        $("player").hidden = false;
        let text;
        try {
            text = await (await apiFetch(`/api/recordings/${name}`)).text();
        } catch (e) {
            $("player-error").textContent = `The recording could not be read (${e.message}).`;
            $("player-error").hidden = false;
            return;
        }
        if ($("player").hidden) return;  // closed while it loaded
        player = window.AsciinemaPlayer.create({ data: text }, $("player-view"), {
            autoPlay: true, fit: "width", terminalFontFamily: FONT_FAMILY,
        });
    }

    function closePlayer() {
        if (player) {
            player.dispose();
            player = null;
        }
        $("player-view").replaceChildren();
        $("player").hidden = true;
    }

    async function downloadRecording(name, button) {
        button.disabled = true;
        try {
            const blob = await (await apiFetch(`/api/recordings/${name}`)).blob();
            const url = URL.createObjectURL(blob);
            const a = el("a");
            a.href = url;
            a.download = name;
            document.body.append(a);
            a.click();
            a.remove();
            setTimeout(() => URL.revokeObjectURL(url), 60000);
        } catch (e) {
            showRecordingsNote(`${name} could not be downloaded (${e.message}).`);
        } finally {
            button.disabled = false;
        }
    }

    // ---- Wiring -------------------------------------------------------------------------------

    function wire() {
        $("token-connect").addEventListener("click", acceptPastedToken);
        $("token-input").addEventListener("keydown", (ev) => {
            if (ev.key === "Enter") acceptPastedToken();
        });
        window.addEventListener("hashchange", () => {
            const t = tokenFromHash();
            if (t === token) return;
            token = t;
            retryMs = RETRY_FIRST_MS;
            connect();
        });
        $("large-close").addEventListener("click", closeLarge);
        for (const b of $("large-keys").querySelectorAll("button[data-key]")) {
            b.addEventListener("click", () => pressKeyButton(b.dataset.key));
        }
        $("confirm-yes").addEventListener("click", () => answerThrowOut(true));
        $("confirm-no").addEventListener("click", () => answerThrowOut(false));
        $("confirm").addEventListener("cancel", (ev) => {
            ev.preventDefault();
            answerThrowOut(false);
        });
        $("player-close").addEventListener("click", closePlayer);
        $("recordings-refresh").addEventListener("click", () => {
            if (validToken(token)) loadRecordings();
        });
    }

    // For the browser tests: the terminals as xterm.js objects, and whether the page is live.
    window.sploshnerWeb = {
        terminal: (n) => (nodes.has(n) ? nodes.get(n).term : null),
        largeTerminal: () => (large.node !== null ? large.term : null),
        largeNode: () => large.node,
        connected: () => ws !== null && ws.readyState === WebSocket.OPEN && listReceived,
    };

    wire();
    connect();
})();
