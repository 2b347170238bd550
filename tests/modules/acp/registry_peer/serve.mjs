// A loopback HTTPS fake of the agent registry and of the hosts its builds come from.
// Arguments: key file, certificate file, a folder. It serves <folder>/index.json at the index
// path and <folder>/files/<name> at /files/<name>, declares a body of 1 GiB + 1 at /huge and
// sends none, answers /redirect with a 302 to the URL in <folder>/redirect.txt, counts index
// requests in <folder>/hits.txt, appends every request's path to <folder>/requests.txt, and
// writes its port to <folder>/port.txt once it listens.
import { createServer } from "node:https";
import { appendFileSync, createReadStream, existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [key, cert, folder] = process.argv.slice(2);
let hits = 0;
const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  appendFileSync(join(folder, "requests.txt"), req.url + "\n");
  const file = req.url.startsWith("/files/") ? join(folder, "files", decodeURIComponent(req.url.slice(7))) : "";
  if (req.url === "/registry/v1/latest/registry.json") {
    hits += 1;
    writeFileSync(join(folder, "hits.txt"), String(hits));
    res.writeHead(200, { "content-type": "application/json" });
    res.end(readFileSync(join(folder, "index.json")));
  } else if (file && existsSync(file)) {
    res.writeHead(200, { "content-length": statSync(file).size });
    createReadStream(file).pipe(res);
  } else if (req.url === "/huge") {
    res.writeHead(200, { "content-length": String(1024 * 1024 * 1024 + 1) });
    res.flushHeaders();
    setTimeout(() => res.destroy(), 5000);
  } else if (req.url === "/redirect") {
    res.writeHead(302, { location: readFileSync(join(folder, "redirect.txt"), "utf8") });
    res.end();
  } else {
    res.writeHead(404);
    res.end();
  }
});
server.listen(0, "127.0.0.1", () => writeFileSync(join(folder, "port.txt"), String(server.address().port)));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
