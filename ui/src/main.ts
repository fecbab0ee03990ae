import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { dropPairingToken } from './lib/pairing';

// The launcher's link carries the pairing token; the server has turned it
// into a cookie, so it leaves the address bar and the history.
dropPairingToken(window.location, window.history);

mount(App, { target: document.getElementById('app')! });
