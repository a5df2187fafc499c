# The benchmarks' sample data as an R data frame: CASES rows (default 1,000,000) of 20 columns,
# 16 numbers (one a POSIXct datetime) and 4 strings, as bench/sample_program.sh makes them for
# PSPP. Saved with R's defaults as data.rds (saveRDS) and data.rdata (save, the frame named df).
#
#   Rscript bench/rds_data.R [CASES]
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) > 0) as.integer(args[1]) else 1000000L
i <- seq_len(n)
df <- data.frame(id = i, n1 = i %% 97, n2 = i / 7, n3 = i %% 5 - 2, n4 = i * 1.25, n5 = (i %% 1000) / 10,
                 n6 = i %% 3, n7 = sqrt(i), n8 = i %% 151, n9 = i / 3, n10 = i %% 2, n11 = log(i),
                 n12 = i %% 60, n13 = i * 100, n14 = (i %% 11) * 0.5,
                 n15 = as.POSIXct("1999-03-01", tz = "UTC") + i * 60,
                 s1 = sprintf("%4d", i %% 1000), s2 = paste("row", i), s3 = "constant text",
                 s4 = paste("a longer value", i %% 77), stringsAsFactors = FALSE)
saveRDS(df, "data.rds")
save(df, file = "data.rdata")
