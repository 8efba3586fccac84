#!/usr/bin/env bash
# Rebuilds the bundled sample presentations in Samples/ from the slide texts
# below: writes a flat OpenDocument presentation for each, then lets
# LibreOffice save it as .pptx. Needs soffice (libreoffice-impress-nogui).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_deck NAME "Title|para^para[|speaker notes]" ...
# The document's title is NAME, its author "The Talvorin team".
make_deck() {
  local name=$1; shift
  {
    cat <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
EOF
    echo " <office:meta><dc:title>$name</dc:title><meta:initial-creator>The Talvorin team</meta:initial-creator><dc:creator>The Talvorin team</dc:creator></office:meta>"
    cat <<'EOF'
 <office:styles>
  <style:style style:name="title" style:family="graphic"><style:text-properties fo:font-size="36pt" fo:font-weight="bold"/></style:style>
  <style:style style:name="body" style:family="graphic"><style:text-properties fo:font-size="24pt"/></style:style>
 </office:styles>
 <office:automatic-styles>
  <style:style style:name="pr1" style:family="presentation"/>
  <style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm" style:print-orientation="landscape"/></style:page-layout>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Default" style:page-layout-name="PM1"/>
 </office:master-styles>
 <office:body>
  <office:presentation>
EOF
    local i=0 slide title body notes p
    for slide in "$@"; do
      i=$((i + 1)); title=${slide%%|*}; body=${slide#*|}; notes=
      if [[ $body == *"|"* ]]; then notes=${body#*|}; body=${body%%|*}; fi
      echo "   <draw:page draw:name=\"page$i\" draw:master-page-name=\"Default\">"
      echo "    <draw:frame presentation:style-name=\"pr1\" presentation:class=\"title\" presentation:user-transformed=\"true\" draw:style-name=\"title\" svg:x=\"1.5cm\" svg:y=\"1cm\" svg:width=\"25cm\" svg:height=\"2.5cm\"><draw:text-box><text:p>$title</text:p></draw:text-box></draw:frame>"
      echo "    <draw:frame draw:style-name=\"body\" svg:x=\"1.5cm\" svg:y=\"4.5cm\" svg:width=\"25cm\" svg:height=\"10cm\"><draw:text-box>"
      IFS='^' read -ra paras <<< "$body"
      for p in "${paras[@]}"; do echo "     <text:p>$p</text:p>"; done
      echo "    </draw:text-box></draw:frame>"
      if [[ -n $notes ]]; then
        echo "    <presentation:notes><draw:page-thumbnail presentation:class=\"page\" svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"17cm\" svg:height=\"10cm\" draw:page-number=\"$i\"/><draw:frame presentation:style-name=\"pr1\" presentation:class=\"notes\" presentation:user-transformed=\"true\" svg:x=\"2cm\" svg:y=\"14cm\" svg:width=\"17cm\" svg:height=\"10cm\"><draw:text-box><text:p>$notes</text:p></draw:text-box></draw:frame></presentation:notes>"
      fi
      echo "   </draw:page>"
    done
    echo '  </office:presentation>'
    echo ' </office:body>'
    echo '</office:document>'
  } > "$work/$name.fodp"
}

make_deck "Welcome to Talvorin" \
  "Welcome to Talvorin|Talvorin turns your presentations into spoken audio.^Every slide is read aloud and saved as one MP3 file.|Each slide becomes a chapter of the MP3 file, so a player can jump from slide to slide." \
  "Why listen to slides?|Review a talk on the way to work.^Check the wording of a presentation by ear.^Share lecture notes with people who prefer to listen." \
  "Getting started|Add presentations to the list, pick a voice, a volume and a speed.^Then press Start Converting To MP3 and wait for the word Done.|Tick Include speaker notes to hear these notes too, right after the slide they belong to."
make_deck "How Talvorin Works" \
  "How Talvorin works|Talvorin reads the text of every shape on every slide, in order." \
  "Cleaning and chunks|The text is cleaned and cut into chunks of a comfortable size.^Each chunk is spoken by the speech engine into a sound file.|Each chunk is spoken slide by slide, so the program knows where every slide starts in the sound." \
  "Encoding|The LAME encoder turns each sound file into MP3.^When there are several chunks, they are joined into one MP3 named after the presentation."
make_deck "Tips and Tricks" \
  "Tips and tricks|Use Add All PowerPoint Files In Folder to add a whole folder tree at once.^Drag files and folders from your file manager onto the list." \
  "Voices and speed|Try Test Speed before a long conversion.^A slower rate gives shorter chunks, so each one stays easy to follow.|The voice and the rate used are written into the comment of the MP3 file."

soffice "-env:UserInstallation=file://$work/profile" --headless --norestore \
  --convert-to pptx --outdir "$here/Samples" "$work"/*.fodp
