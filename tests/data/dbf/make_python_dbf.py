# Makes the python3-dbf fixtures: dBASE III with a memo and a deleted record, FoxPro with F, G
# and P fields, Visual FoxPro with I, T, B, M and nulls, Clipper with a 300-character field.
import datetime
import sys

import dbf

out = sys.argv[1] if len(sys.argv) > 1 else "."

t = dbf.Table(out + "/pydbf_db3.dbf", "name C(8); num N(6,2); day D; ok L; note M", dbf_type="db3")
t.open(dbf.READ_WRITE)
t.append(("ann", 1.25, datetime.date(2024, 1, 31), True, "first memo"))
t.append(("bob", -3.5, None, False, "second"))
t.append(("cat", 7, datetime.date(1999, 12, 31), None, ""))
dbf.delete(t[1])
t.close()

t = dbf.Table(out + "/pydbf_fp.dbf", "name C(6); val F(10,3); pic P; gen G; n N(4,0)", dbf_type="fp")
t.open(dbf.READ_WRITE)
t.append({"name": "x", "val": 2.5, "n": 12})
t.append({"name": "yy", "val": -0.125, "n": 0})
t.close()

t = dbf.Table(out + "/pydbf_vfp.dbf", "name C(6) null; cnt I null; when T null; bin B; memo M; amt N(8,2) null",
              dbf_type="vfp")
t.open(dbf.READ_WRITE)
t.append({"name": "a", "cnt": -7, "when": datetime.datetime(1899, 12, 30, 12, 0, 0), "bin": 1.5, "memo": "m",
          "amt": 3.25})
t.append({"name": None, "cnt": None, "when": None, "bin": 0.0, "memo": "", "amt": None})
t.close()

t = dbf.Table(out + "/pydbf_clp.dbf", "long C(300); after N(3,0)", dbf_type="clp")
t.open(dbf.READ_WRITE)
t.append(("x" * 299 + "y", 42))
t.close()

# Visual FoxPro's currency (Y, ten-thousandths in 8 bytes) and double (B) fields, a memo and a
# deleted record: a table once refused for its currency field.
t = dbf.Table(out + "/pydbf_vfp_currency_refused.dbf",
              "name C(6); cur Y; ratio B; cnt I; memo M", dbf_type="vfp", codepage="cp1252")
t.open(dbf.READ_WRITE)
t.append({"name": "Zo\u00eb", "cur": 1.2345, "ratio": 0.125, "cnt": -7, "memo": "m"})
t.append({"name": "gone", "cur": 2, "ratio": 2.0, "cnt": 1})
t.append({"name": "big", "cur": -922337203685.4775, "ratio": -1e300, "cnt": -2147483647})
t.append({"name": "", "cur": 0, "ratio": 0.0, "cnt": 0})
dbf.delete(t[1])
t.close()

# Texts in the code pages of other language drivers (python3-dbf writes 0x26 for 866, 0x1F for
# 852 and 0xCB for 1253), ten-character names and a deleted record.
for cp, kind, text in (("cp866", "db3", "\u0416\u0443\u043a"), ("cp852", "db3", "\u0141\u00f3d\u017a"),
                       ("cp1253", "vfp", "\u0391\u03b8\u03b7\u03bd\u03b1")):
    t = dbf.Table("%s/pydbf_%s_%s.dbf" % (out, kind, cp), "LONGNAME10 C(12); N N(6,2); D D", dbf_type=kind,
                  codepage=cp)
    t.open(dbf.READ_WRITE)
    t.append((text, 1.25, datetime.date(2024, 1, 31)))
    t.append(("gone", 2, None))
    t.append(("", -0.5, datetime.date(1900, 3, 1)))
    dbf.delete(t[1])
    t.close()

# Visual FoxPro nulls given as dbf.Null: the bits of _NullFlags are set (None writes blanks).
t = dbf.Table(out + "/pydbf_vfp_nullflags.dbf", "NAME C(8) NULL; AMT Y NULL; N1 N(5,0) NULL; D1 D NULL; I1 I NULL",
              dbf_type="vfp")
t.open(dbf.READ_WRITE)
t.append(("a", 1.5, 3, datetime.date(2021, 3, 4), 7))
t.append((dbf.Null, dbf.Null, dbf.Null, dbf.Null, dbf.Null))
t.append(("", 0, 0, None, 0))
t.close()
