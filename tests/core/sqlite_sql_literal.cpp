// Statement text must be a compile-time constant: text assembled at run time, where outside
// input could end up inside the SQL, does not compile.
#include <string>

#include "core/sqlite.hpp"

void run(torvanel::sqlite::Database& db, const std::string& name) {
#ifdef LITERAL_ONLY
  (void)name;
  (void)db.prepare("SELECT 1");
#else
  const std::string text = "SELECT * FROM t WHERE name = '" + name + "'";
  (void)db.prepare(text.c_str());
#endif
}
