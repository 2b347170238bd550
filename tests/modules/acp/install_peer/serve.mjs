// A loopback HTTPS fake of a build host. Arguments: key file, certificate file, a folder.
// GET /files/<name> serves <folder>/files/<name>; /huge declares a body of 1 GiB + 1 and sends
// none; /redirect answers a 302 to the URL in <folder>/redirect.txt; anything else is a 404.
// Every request's path is appended to <folder>/hits.txt; the port goes to <folder>/port.txt.
import { createServer } from "node:https";
import { appendFileSync, createReadStream, existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [key, cert, folder] = process.argv.slice(2);
const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  appendFileSync(join(folder, "hits.txt"), req.url + "\n");
  const file = join(folder, "files", decodeURIComponent(req.url.replace(/^\/files\//, "").split("?")[0]));
  if (req.url.startsWith("/files/") && existsSync(file)) {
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
