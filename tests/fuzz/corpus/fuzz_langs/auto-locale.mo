fr\
zh-Hant-TW\
STRING\
  Notice \
[General]
language=Français
[STRING]
Notice="Remarque"
