-- The gd module's frame: table, fields, image values and their checks.

check.eq(gd.VERSION, "lua-gd 2.0.33r2", "gd.VERSION")
check.eq(require("gd"), gd, "require 'gd'")
check.eq(package.loaded.gd, gd, "package.loaded.gd")
