// A stand-in control application: a websocket server on 127.0.0.1 that
// records the descriptor header of each connection and every message it gets
// (one JSON line each), and sends ACTION (a message in JSON) once, to the
// first connection that announces its agent with "update_quorvel".
//
//   node zcx.js PORT RECORD_FILE ACTION
const fs = require('fs');
const { WebSocketServer } = require('ws');

const [port, record, action] = process.argv.slice(2);
let sent = false;
const note = (kind, text) => fs.appendFileSync(record, JSON.stringify({ kind, text }) + '\n');

const server = new WebSocketServer({ port: Number(port), host: '127.0.0.1' });
server.on('connection', (ws, req) => {
  note('header', req.headers['zcx-quorvel'] || '');
  ws.on('message', (data, binary) => {
    const text = binary ? '<binary>' : data.toString();
    note('message', text);
    let msg = {};
    try { msg = JSON.parse(text); } catch (e) { return; }
    if (msg.action === 'update_quorvel' && !sent) {
      sent = true;
      ws.send(action);
    }
  });
});
process.on('SIGTERM', () => process.exit(0));
