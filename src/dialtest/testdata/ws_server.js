// A websocket server for the websocket dial-test tests, on the npm "ws"
// package. Usage: node ws_server.js [cert.pem key.pem]. Listens on
// 127.0.0.1 (TLS with a certificate), prints {"port":N}, then a line per
// message received, {"path":...,"received":text}, and per closed
// connection, {"path":...,"close":code}. What a connection gets
// depends on its path:
//   /echo        the message back
//   /headers     the upgrade request's header lines and target, as JSON
//   /silent      nothing, ever
//   /drop        the connection closed without a message or close frame
//   /closeframe  a close frame and no message
// Every handshake response carries "X-Oracle: ws".
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const [certFile, keyFile] = process.argv.slice(2);
const server = certFile
  ? https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) })
  : http.createServer();
const wss = new WebSocketServer({ server });
wss.on('headers', (headers) => headers.push('X-Oracle: ws'));
wss.on('connection', (ws, req) => {
  const path = req.url.split('?')[0];
  ws.on('close', (code) => console.log(JSON.stringify({ path, close: code })));
  ws.on('message', (data) => {
    console.log(JSON.stringify({ path, received: data.toString() }));
    switch (path) {
      case '/echo': ws.send(data.toString()); break;
      case '/headers': ws.send(JSON.stringify({ url: req.url, headers: req.rawHeaders })); break;
      case '/drop': ws.terminate(); break;
      case '/closeframe': ws.close(1001); break;
      default: break;
    }
  });
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
