[General]
language=English
