// The curated stock pictures the visual-asset search falls back on when no provider key is set
// or the providers answer too little. One line per asset:
// category | provider (u Unsplash, p Pixabay) | id suffix | title | aspect | tags | photo path
import type { VisualAsset } from "./assets";

const TABLE = `
hero|u|gradient-mesh|Vibrant Mesh Gradient Flow|16/9|gradient,abstract,colorful,background|1557683316-973673baf926
hero|u|dark-waves|Dark Flowing Waves|21/9|abstract,dark,waves,background|1550684376-efcbd6e3f031
hero|u|neon-city|Neon City at Night|16/9|city,neon,night,urban|1519608487953-e999c86e7455
hero|p|mountain-dawn|Mountain Ridge at Dawn|21/9|mountain,landscape,sunrise,nature|2016/11/29/04/19/ocean-1867285
hero|u|aurora-sky|Aurora over the Fjord|16/9|aurora,sky,night,nature|1531366936337-7c912a4589a7
hero|p|ocean-horizon|Calm Ocean Horizon|21/9|ocean,sea,horizon,calm|2016/11/21/15/52/sea-1846197
hero|u|paper-shapes|Soft Paper Shapes|4/3|minimal,pastel,abstract,shapes|1579546929518-9e396f3cc809
tech|u|code-screen|Code on a Dark Screen|16/9|code,programming,developer,screen|1498050108023-c5249f4df085
tech|u|circuit-board|Circuit Board Macro|4/3|circuit,hardware,electronics,chip|1518770660439-4636190af475
tech|p|server-room|Server Room Corridor|16/9|server,datacenter,cloud,infrastructure|2016/11/19/14/00/code-1839406
tech|u|laptop-desk|Laptop on a Clean Desk|16/9|laptop,workspace,desk,startup|1496181133206-80ce9b88a853
tech|p|robot-hand|Robot Hand Reaching|4/3|robot,ai,future,automation|2017/05/10/19/29/robot-2301646
tech|u|vr-headset|Person in a VR Headset|3/4|vr,virtual reality,headset,future|1592478411213-6153e4ebc07d
ecommerce|u|sneaker-studio|Sneaker on a Studio Backdrop|1/1|shoes,sneaker,product,fashion|1542291026-7eec264c27ff
ecommerce|u|watch-product|Minimal Wrist Watch|1/1|watch,product,accessory,luxury|1523275335684-37898b6baf30
ecommerce|p|shopping-bags|Colourful Shopping Bags|4/3|shopping,bags,retail,sale|2016/11/22/19/08/hangers-1850082
ecommerce|u|headphones|Headphones on Yellow|1/1|headphones,audio,product,gadget|1505740420928-5e560c06d30e
ecommerce|u|cosmetics-flatlay|Cosmetics Flat Lay|4/3|cosmetics,beauty,skincare,product|1556228578-8c89e6adf883
ecommerce|p|clothing-rack|Clothing Rack in a Boutique|3/4|fashion,clothing,store,boutique|2015/07/02/10/22/training-828741
ecommerce|u|package-delivery|Parcel at the Door|4/3|delivery,package,shipping,box|1566576912321-d58ddd7a6088
ecommerce|p|online-payment|Paying Online by Card|16/9|payment,card,checkout,online|2017/03/13/17/26/ecommerce-2140604
ecommerce|u|furniture-chair|Designer Lounge Chair|1/1|furniture,chair,interior,product|1567538096630-e0c55bd6374c
food|u|salad-bowl|Fresh Salad Bowl|1/1|food,salad,healthy,vegetables|1512621776951-a57141f2eefd
food|p|pasta-plate|Pasta with Basil|4/3|food,pasta,italian,dinner|2016/11/23/18/31/pasta-1854245
food|u|pizza-top|Pizza from Above|1/1|food,pizza,italian,cheese|1565299624946-b28f40a0ae38
food|p|coffee-beans|Coffee and Roasted Beans|4/3|coffee,beans,cafe,drink|2016/11/29/12/45/beverage-1867197
food|u|pancake-stack|Pancake Stack with Berries|3/4|food,breakfast,pancakes,berries|1567620905732-2d1ec7ab7445
food|p|fruit-market|Fruit Market Stall|16/9|food,fruit,market,fresh|2017/05/11/19/44/fresh-fruits-2305192
food|u|restaurant-table|Restaurant Table Setting|16/9|restaurant,dining,table,food|1414235077428-338989a2e8c0
food|p|bakery-bread|Bakery Bread Loaves|4/3|food,bread,bakery,baking|2014/07/22/09/59/bread-399286
food|u|burger-close|Burger Close-Up|1/1|food,burger,fast food,grill|1568901346375-23c9450c58cd
food|u|sushi-platter|Sushi Platter|16/9|food,sushi,japanese,seafood|1579871494447-9811cf80d66c
realestate|u|modern-house|Modern House with Pool|16/9|house,architecture,modern,home|1564013799919-ab600027ffc6
realestate|u|living-room|Bright Living Room|4/3|interior,living room,home,sofa|1586023492125-27b2c045efd7
realestate|p|apartment-block|Apartment Block Facade|3/4|apartment,building,city,facade|2016/11/18/17/46/house-1836070
realestate|u|kitchen-interior|Open Kitchen Interior|4/3|kitchen,interior,home,design|1556911220-bff31c812dba
realestate|p|cottage-garden|Cottage with a Garden|16/9|cottage,garden,house,countryside|2016/06/24/10/47/house-1477041
realestate|u|city-skyline|City Skyline at Dusk|21/9|skyline,city,buildings,dusk|1477959858617-67f85cf4f1df
fitness|u|gym-weights|Dumbbells on a Rack|16/9|gym,weights,fitness,training|1534438327276-14e5300c3a48
fitness|u|yoga-pose|Yoga at Sunrise|3/4|yoga,wellness,stretch,fitness|1506126613408-eca07ce68773
fitness|p|running-track|Runner on a Track|16/9|running,sport,track,fitness|2016/11/22/22/25/athlete-1850925
fitness|u|cycling-road|Cyclist on a Mountain Road|16/9|cycling,bike,sport,road|1517649763962-0c623066013b
fitness|p|boxing-gloves|Boxing Gloves|4/3|boxing,gloves,sport,training|2016/11/29/09/10/boxing-1868219
fitness|u|swimming-pool|Swimmer in the Pool|16/9|swimming,pool,sport,water|1530549387789-4c1017266635
medical|u|doctor-tablet|Doctor with a Tablet|4/3|doctor,medical,health,hospital|1576091160550-2173dba999ef
medical|u|lab-research|Laboratory Research|16/9|lab,science,research,medical|1532187863486-abf9dbad1b69
medical|p|stethoscope|Stethoscope on a Desk|4/3|stethoscope,medical,health,care|2017/03/14/03/20/stethoscope-2142247
medical|u|clinic-hallway|Clean Clinic Hallway|16/9|clinic,hospital,healthcare,interior|1519494026892-80bbd2d6fd0d
travel|u|beach-palms|Beach with Palm Trees|16/9|beach,travel,tropical,vacation|1507525428034-b723cf961d3e
travel|u|mountain-lake|Mountain Lake Reflection|21/9|lake,mountain,travel,nature|1501785888041-af3ef285b470
travel|p|old-town|Old Town Streets|3/4|city,old town,travel,europe|2016/11/29/04/17/bridge-1867203
travel|u|desert-dunes|Desert Dunes at Sunset|16/9|desert,dunes,travel,sunset|1509316785289-025f5b846b35
travel|p|airplane-window|View from an Airplane Window|4/3|airplane,flight,travel,clouds|2016/11/29/13/14/airplane-1867893
travel|u|road-trip|Open Road Trip|16/9|road,travel,car,adventure|1469854523086-cc02fe5d8800
corporate|u|team-meeting|Team Meeting Around a Table|16/9|team,meeting,business,office|1522071820081-009f0129c71c
corporate|u|office-space|Open Office Space|16/9|office,workspace,business,interior|1497366216548-37526070297c
corporate|p|handshake|Business Handshake|4/3|handshake,business,deal,partnership|2015/01/09/11/08/startup-594090
corporate|u|whiteboard|Planning on a Whiteboard|4/3|whiteboard,planning,strategy,team|1552664730-d307ca884978
avatars|u|portrait-woman|Portrait of a Smiling Woman|1/1|portrait,woman,avatar,person|1494790108377-be9c29b29330
avatars|u|portrait-man|Portrait of a Man|1/1|portrait,man,avatar,person|1507003211169-0a1dd7228f2d
avatars|u|portrait-student|Student Portrait|1/1|portrait,student,avatar,young|1438761681033-6461ffad8d80
avatars|p|portrait-elder|Portrait of an Elder|1/1|portrait,elder,avatar,person|2016/11/21/12/42/beard-1845166
avatars|u|portrait-creative|Creative Professional|1/1|portrait,creative,avatar,designer|1500648767791-00dcc994a43e
avatars|u|portrait-engineer|Engineer Portrait|1/1|portrait,engineer,avatar,professional|1472099645785-5658abf4ff4e
avatars|u|portrait-artist|Artist Portrait|1/1|portrait,artist,avatar,person|1544005313-94ddf0286df2
automotive|u|sports-car|Sports Car on a Track|16/9|car,sports car,automotive,speed|1503376780353-7e6692767b70
automotive|u|classic-car|Classic Car Detail|4/3|car,classic,vintage,automotive|1492144534655-ae79c964c9d7
automotive|p|electric-charging|Electric Car Charging|16/9|electric,car,charging,ev|2017/03/27/14/56/auto-2179220
automotive|u|motorbike|Motorbike on a Coastal Road|16/9|motorbike,motorcycle,road,automotive|1558981806-ec527fa84c39
desi|u|spice-market|Indian Spice Market|4/3|desi,spices,market,india|1596040033229-a9821ebd058d
desi|u|holi-colours|Holi Festival Colours|16/9|desi,holi,festival,colours|1583241800698-e8ab01830a07
desi|p|taj-mahal|Taj Mahal at Sunrise|16/9|desi,taj mahal,india,monument|2016/11/21/15/51/taj-mahal-1846082
desi|u|street-food|Street Food Stall|4/3|desi,street food,india,chai|1601050690597-df0568f70950
desi|u|wedding-mehndi|Mehndi Hands|3/4|desi,wedding,mehndi,henna|1604608672516-f1b9b1d37076
`;

const AUTHORS = {
  unsplash: { name: "Unsplash Photographer", link: "https://unsplash.com" },
  pixabay: { name: "Pixabay Contributor", link: "https://pixabay.com" },
} as const;

export const CURATED_CATEGORIES = [
  "hero",
  "tech",
  "ecommerce",
  "food",
  "realestate",
  "fitness",
  "medical",
  "travel",
  "corporate",
  "avatars",
  "automotive",
  "desi",
] as const;

export const CURATED_ASSETS: readonly VisualAsset[] = TABLE.trim()
  .split("\n")
  .map((line) => {
    const [category, p, slug, title, aspectRatio, tags, photo] = line.split("|");
    const provider = p === "u" ? "unsplash" : "pixabay";
    const url =
      provider === "unsplash"
        ? `https://images.unsplash.com/photo-${photo}?auto=format&fit=crop&w=1600&q=80`
        : `https://cdn.pixabay.com/photo/${photo}_1280.jpg`;
    const previewUrl = provider === "unsplash" ? url.replace("w=1600", "w=400") : url.replace("_1280", "_640");
    return {
      id: `${category}-${slug}`,
      title,
      category,
      provider,
      url,
      previewUrl,
      alt: `${title} (${category} stock photo)`,
      aspectRatio: aspectRatio as VisualAsset["aspectRatio"],
      tags: tags.split(","),
      author: AUTHORS[provider],
    };
  });
