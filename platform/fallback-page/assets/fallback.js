// Shown when the program was built without the interface: proves the back end answers.
const ipc = window.__QUORVANE_IPC__;
if (ipc) {
  ipc.invoke("cwd").then(
    (folder) => { document.getElementById("cwd").textContent = folder; },
    (error) => { document.getElementById("cwd").textContent = "unavailable: " + error; },
  );
}
