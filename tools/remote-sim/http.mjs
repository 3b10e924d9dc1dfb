// A small view for a demo page: the state as JSON and the output picture; with
// `control`, also POST /stop and POST /start, the server going away and coming back.
import http from 'node:http';
import {pictureByHash} from './pictures.mjs';

export function startStateView(server, port, host, {control = false} = {}) {
  const view = http.createServer(async (req, res) => {
    const headers = {'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store'};
    const path = new URL(req.url, 'http://localhost').pathname;
    if (control && req.method === 'POST' && (path === '/stop' || path === '/start')) {
      req.resume();
      try {
        const result = path === '/stop' ? server.stop() : await server.start();
        res.writeHead(200, {...headers, 'Content-Type': 'application/json'})
            .end(JSON.stringify(result));
      } catch (e) {
        res.writeHead(500, {...headers, 'Content-Type': 'text/plain'}).end(`${e.message}\n`);
      }
    } else if (req.method !== 'GET') {
      res.writeHead(405, headers).end();
    } else if (path === '/state') {
      res.writeHead(200, {...headers, 'Content-Type': 'application/json'});
      res.end(
          JSON.stringify({...server.state(), listening: server.listening, rows: server.rows()}));
    } else if (path === '/image/current.jpg') {
      res.writeHead(200, {...headers, 'Content-Type': 'image/jpeg'});
      res.end(server.show.currentPicture().bytes);
    } else {
      const match = /^\/image\/([0-9a-f]{40})\.jpg$/.exec(path);
      const pic = match && pictureByHash(match[1]);
      if (pic)
        res.writeHead(200, {...headers, 'Content-Type': 'image/jpeg'}).end(pic.bytes);
      else
        res.writeHead(404, headers).end();
    }
  });
  return new Promise((resolve, reject) => {
    view.once('error', reject);
    view.listen(port, host, () => resolve({port: view.address().port, close: () => view.close()}));
  });
}
