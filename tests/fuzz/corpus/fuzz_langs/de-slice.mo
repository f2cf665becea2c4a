de\
de-DE\
STRING\
About\
[General]
language=Deutsch

[STRING]
Inkmark=Inkmark
About=Über
Delete=Löschen
Notice=Hinweis
Set Watermark=Wasserzeichen festlegen
You have not set the watermark, do you want to set it now?=Sie haben noch kein Wasserzeichen festgelegt. Möchten Sie es jetzt festlegen?
Please restart the program to apply the changes.=Bitte starten Sie das Programm neu, damit die Änderungen wirksam werden.
Init PDF failed, please contact us through=Das PDF konnte nicht geöffnet werden. Bitte kontaktieren Sie uns über
Preview Window=Vorschaufenster
Edit Template Window=Vorlage bearbeiten
Preference Window=Einstellungen
Loading...=Wird geladen...
name is empty=Der Name ist leer
name already exists=Der Name ist bereits vorhanden
Add New Template=Neue Vorlage hinzufügen
Template name:=Name der Vorlage:
Rename Template=Vorlage umbenennen
New template name:=Neuer Name der Vorlage:
Please select the template you want to rename first.=Bitte wählen Sie zuerst die Vorlage aus, die Sie umbenennen möchten.
Please select the template you want to delete first.=Bitte wählen Sie zuerst die Vorlage aus, die Sie löschen möchten.
