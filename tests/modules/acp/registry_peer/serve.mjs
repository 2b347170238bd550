// A loopback HTTPS fake of the agent registry. Arguments: key file, certificate file, a folder.
// It serves <folder>/index.json at the index path, answers /redirect with a 302 to the URL in
// <folder>/redirect.txt, counts index requests in <folder>/hits.txt, and writes its port to
// <folder>/port.txt once it listens.
import { createServer } from "node:https";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [key, cert, folder] = process.argv.slice(2);
let hits = 0;
const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  if (req.url === "/registry/v1/latest/registry.json") {
    hits += 1;
    writeFileSync(join(folder, "hits.txt"), String(hits));
    res.writeHead(200, { "content-type": "application/json" });
    res.end(readFileSync(join(folder, "index.json")));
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
