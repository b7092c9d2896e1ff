// A gRPC server for the gRPC dial-test tests, on the npm "@grpc/grpc-js" and
// "@grpc/proto-loader" and "@grpc/reflection" packages. Usage:
//   node grpc_server.js <dir of echo.proto> <dir of health.proto> [cert key [ca]]
// Plaintext without a certificate; TLS with one, and with a CA it requires a
// client certificate signed by it. Listens on 127.0.0.1 and prints
// {"port":N}. Serves qvtest.echo.Echo (Say echoes the text, the metadata
// and a fixed time; Fail answers NOT_FOUND; Stall never answers) and
// grpc.health.v1.Health (SERVING for "" and "echo", else NOT_FOUND), and
// qvtest.plain.Plain (Say as above, without metadata) with server
// reflection (v1 and v1alpha) of it.
const fs = require('fs');
const path = require('path');
const grpc = require('@grpc/grpc-js');
const loader = require('@grpc/proto-loader');
const { ReflectionService } = require('@grpc/reflection');

const [echoDir, healthDir, certFile, keyFile, caFile] = process.argv.slice(2);
const opts = { keepCase: true, longs: String, enums: String, defaults: false, oneofs: true };
const echoDefinition = loader.loadSync(path.join(echoDir, 'echo.proto'), opts);
const echo = grpc.loadPackageDefinition(echoDefinition).qvtest.echo;
const health = grpc.loadPackageDefinition(
  loader.loadSync(path.join(healthDir, 'grpc/health/v1/health.proto'), opts)).grpc.health.v1;

const server = new grpc.Server();
server.addService(echo.Echo.service, {
  Say(call, cb) {
    const md = {};
    for (const [k, v] of Object.entries(call.metadata.getMap())) md[k] = String(v);
    cb(null, {
      text: call.request.text.repeat(Math.max(1, call.request.repeat || 1)),
      kind: call.request.repeat > 1 ? 'LOUD' : 'PLAIN',
      metadata: md,
      at: { seconds: 1700000000, nanos: 500000000 },
    });
  },
  Fail(call, cb) { cb({ code: grpc.status.NOT_FOUND, details: 'no such echo' }); },
  Stall() {},
});
server.addService(health.Health.service, {
  Check(call, cb) {
    const service = call.request.service || '';
    if (service === '' || service === 'echo') {
      cb(null, { status: 'SERVING' });
    } else {
      cb({ code: grpc.status.NOT_FOUND, details: 'unknown service' });
    }
  },
  Watch(call) { call.end(); },
});
const plainDefinition = loader.loadSync(path.join(echoDir, 'plain.proto'), opts);
const plain = grpc.loadPackageDefinition(plainDefinition).qvtest.plain;
server.addService(plain.Plain.service, {
  Say(call, cb) {
    cb(null, { text: call.request.text.repeat(Math.max(1, call.request.repeat || 1)),
               at: { seconds: 1700000000 } });
  },
});
new ReflectionService(plainDefinition).addToServer(server);
const creds = certFile
  ? grpc.ServerCredentials.createSsl(caFile ? fs.readFileSync(caFile) : null,
      [{ cert_chain: fs.readFileSync(certFile), private_key: fs.readFileSync(keyFile) }], !!caFile)
  : grpc.ServerCredentials.createInsecure();
server.bindAsync('127.0.0.1:0', creds, (err, port) => {
  if (err) { console.error(err); process.exit(1); }
  console.log(JSON.stringify({ port }));
});
