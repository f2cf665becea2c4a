../en\
\
STRING\
ab\
[General]
lang=../../etc/passwd
