// Read by svelte-check; the build's own options live in vite.config.ts.
export default {};
